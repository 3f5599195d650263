# The sanitizer build: every target, tests included, built with ASan and UBSan, and any undefined
# behaviour stops the program instead of printing and running on. The fuzzers need the same, plus
# coverage feedback from the code they drive.
if(DQ_BUILD_FUZZERS AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "DQ_BUILD_FUZZERS needs clang, which provides libFuzzer")
endif()
if(DQ_SANITIZE OR DQ_BUILD_FUZZERS)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(DQ_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# The ThreadSanitizer build, for the engine's threads: a build of its own, since TSan cannot share a
# process with ASan. Qt is not built with it, so only what the project itself does is watched.
if(DQ_TSAN AND (DQ_SANITIZE OR DQ_BUILD_FUZZERS))
    message(FATAL_ERROR "DQ_TSAN cannot be combined with DQ_SANITIZE or DQ_BUILD_FUZZERS")
endif()
if(DQ_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
