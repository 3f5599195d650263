# A systemd user service and timer that run the saved list every day from the portable folder. Like
# the desktop entry, they name the folder's absolute paths, so they are written at install time.
set(DQ_UNIT_TEMPLATES ${PROJECT_SOURCE_DIR}/assets/DeleteQuorlen-clean.service.in
                      ${PROJECT_SOURCE_DIR}/assets/DeleteQuorlen-clean.timer.in)
install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    cmake_path(ABSOLUTE_PATH dir NORMALIZE)
    string(REGEX REPLACE \"/$\" \"\" dir \"\${dir}\")
    # systemd expands % specifiers everywhere, and $ and backslashes in command lines.
    string(REPLACE \"%\" \"%%\" DQ_UNIT_FOLDER \"\${dir}\")
    foreach(name EXEC LIST)
        if(name STREQUAL EXEC)
            set(value \"\${dir}/DeleteQuorlen\")
        else()
            set(value \"\${dir}/Delete Quorlen.ini\")
        endif()
        string(REPLACE \"\\\\\" \"\\\\\\\\\" value \"\${value}\")
        string(REPLACE \"\\\"\" \"\\\\\\\"\" value \"\${value}\")
        string(REPLACE \"%\" \"%%\" value \"\${value}\")
        string(REPLACE \"$\" \"$$\" value \"\${value}\")
        set(DQ_UNIT_\${name} \"\\\"\${value}\\\"\")
    endforeach()
    foreach(template ${DQ_UNIT_TEMPLATES})
        get_filename_component(unit \"\${template}\" NAME_WLE)
        configure_file(\"\${template}\" \"\${dir}/\${unit}\" @ONLY)
        message(STATUS \"Installing: \${dir}/\${unit}\")
    endforeach()
")
