# Guards on the core's shape that fail configuration, so a break is seen before anything builds.

# Every library the target links, directly or through the libraries it links, must be one of the
# core's own folders, the project's settings or Qt Core. Checked once the whole project is read,
# so a link added later in any folder is seen too.
function(dq_require_qt_core_only target)
    # A deferred call reads its arguments when it runs, so the name is written into it now.
    cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _dq_check_qt_core_only [[${target}]])")
endfunction()

function(_dq_check_qt_core_only target)
    set(allowed dq_core dq_base dq_listfile dq_deletion dq_update dq_admin dq_project_config Qt6::Core)
    set(pending ${target})
    set(seen "")
    while(pending)
        list(POP_FRONT pending item)
        if(item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        if(NOT item IN_LIST allowed)
            message(FATAL_ERROR "${target} may link Qt Core only, but it links ${item}")
        endif()
        if(item STREQUAL "Qt6::Core" OR NOT TARGET ${item})
            continue()
        endif()
        get_target_property(links ${item} LINK_LIBRARIES)
        get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links interface)
            # $<LINK_ONLY:x> and similar wrappers still name a library that is linked.
            string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
            if(link AND NOT link MATCHES "NOTFOUND$" AND NOT link MATCHES "^-")
                list(APPEND pending ${link})
            endif()
        endforeach()
    endwhile()
endfunction()

# Headers in internal_dir are their library's own: among the programs' sources only those under
# owner_dir may include them (tests may, to examine the parts).
function(dq_require_private_includes internal_dir owner_dir)
    file(RELATIVE_PATH include_prefix ${PROJECT_SOURCE_DIR} ${internal_dir})
    set(patterns "")
    foreach(folder core common cleaner updater bench)
        list(APPEND patterns ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    endforeach()
    file(GLOB_RECURSE sources RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${patterns})
    file(RELATIVE_PATH owner_prefix ${PROJECT_SOURCE_DIR} ${owner_dir})
    foreach(source IN LISTS sources)
        if(source MATCHES "^${owner_prefix}/")
            continue()
        endif()
        file(STRINGS ${PROJECT_SOURCE_DIR}/${source} hits REGEX "#include \"${include_prefix}/")
        if(hits)
            message(FATAL_ERROR "${source} includes a header private to ${owner_prefix}: ${hits}")
        endif()
    endforeach()
endfunction()
