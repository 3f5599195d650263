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
