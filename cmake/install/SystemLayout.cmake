# The installation for every user of the machine, as the Debian package lays it out under /usr: the
# programs in lib/delete-quorlen, a launcher in bin that starts the cleaner in the user's own
# configuration folder, the desktop entry, icons, metainfo, manual pages, bash completion and the
# daily timer's user units. The portable folder's rules are in DesktopEntry.cmake and TimerUnits.cmake.
include(GNUInstallDirs)
find_program(DQ_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The desktop entry, icon and metainfo share the application's reverse-DNS name.
set(DQ_APP_ID example.brantavel.DeleteQuorlen)
set(dq_programs "${CMAKE_INSTALL_PREFIX}/${DQ_PROGRAM_DIR}")
set(dq_out "${CMAKE_BINARY_DIR}/system-install")
set(dq_assets "${PROJECT_SOURCE_DIR}/assets")
set(dq_outputs)

# Launchers: the cleaner's is a script, the updater needs no folder of its own and is a link.
set(DQ_LAUNCHED_PROGRAM "${dq_programs}/DeleteQuorlen")
configure_file("${dq_assets}/delete-quorlen.in" "${dq_out}/delete-quorlen" @ONLY)
install(PROGRAMS "${dq_out}/delete-quorlen" DESTINATION ${CMAKE_INSTALL_BINDIR})
file(CREATE_LINK "../${DQ_PROGRAM_DIR}/DeleteQuorlenUpdate" "${dq_out}/delete-quorlen-update" SYMBOLIC)
install(FILES "${dq_out}/delete-quorlen-update" DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file("${dq_assets}/delete-quorlen.bash-completion.in" "${dq_out}/bash-completion/delete-quorlen" @ONLY)
install(FILES "${dq_out}/bash-completion/delete-quorlen" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The desktop entry starts the launcher, which chooses the working folder, so it names no Path.
file(READ "${dq_assets}/DeleteQuorlen.desktop.in" entry)
string(REPLACE "Path=@DQ_DESKTOP_PATH@\n" "" entry "${entry}")
set(DQ_DESKTOP_EXEC delete-quorlen)
set(DQ_DESKTOP_ICON ${DQ_APP_ID})
string(CONFIGURE "${entry}" entry @ONLY)
file(WRITE "${dq_out}/${DQ_APP_ID}.desktop" "${entry}")
install(FILES "${dq_out}/${DQ_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The daily service runs the launcher too, so it deletes the list the window saves.
set(DQ_UNIT_FOLDER "~")
set(DQ_UNIT_EXEC "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/delete-quorlen")
set(DQ_UNIT_LIST "")
foreach(kind service timer)
    configure_file("${dq_assets}/DeleteQuorlen-clean.${kind}.in" "${dq_out}/DeleteQuorlen-clean.${kind}" @ONLY)
    install(FILES "${dq_out}/DeleteQuorlen-clean.${kind}" DESTINATION lib/systemd/user)
endforeach()

# The screenshots of docs/ as the maker's site publishes them.
set(DQ_SCREENSHOTS "${DQ_MAKER_SITE}/Software/DeleteQuorlen")
configure_file("${dq_assets}/DeleteQuorlen.metainfo.xml.in" "${dq_out}/${DQ_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${dq_out}/${DQ_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon: the drawing itself, and the sizes software centres and menus look for first.
install(FILES "${dq_assets}/DeleteQuorlen.svg" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${DQ_APP_ID}.svg)
foreach(size 16 22 24 32 48 64 128 256 512)
    set(png "${dq_out}/icons/${size}x${size}/${DQ_APP_ID}.png")
    add_custom_command(OUTPUT "${png}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dq_out}/icons/${size}x${size}"
        COMMAND ${DQ_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${dq_assets}/DeleteQuorlen.svg
        DEPENDS "${dq_assets}/DeleteQuorlen.svg" VERBATIM)
    list(APPEND dq_outputs "${png}")
    install(FILES "${png}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual pages: the cleaner's from its own --help, the updater's, which has no options, from a
# text written the same way; the installed form's folders are added to the cleaner's.
set(dq_manual "${PROJECT_SOURCE_DIR}/cmake/install/manual_page.py")
add_custom_command(OUTPUT "${dq_out}/delete-quorlen.1"
    COMMAND Python3::Interpreter ${dq_manual} delete-quorlen 1 "borra una lista guardada de carpetas y archivos"
            ${PROJECT_VERSION} ${DQ_RELEASE_DATE} "${dq_out}/delete-quorlen.1" --run=$<TARGET_FILE:DeleteQuorlen>
            "${dq_assets}/manual/delete-quorlen-files.txt"
    DEPENDS DeleteQuorlen ${dq_manual} "${dq_assets}/manual/delete-quorlen-files.txt" VERBATIM)
add_custom_command(OUTPUT "${dq_out}/delete-quorlen-update.1"
    COMMAND Python3::Interpreter ${dq_manual} delete-quorlen-update 1
            "comprueba si hay una versión nueva de Delete Quorlen" ${PROJECT_VERSION} ${DQ_RELEASE_DATE}
            "${dq_out}/delete-quorlen-update.1" "${dq_assets}/manual/delete-quorlen-update.txt"
    DEPENDS ${dq_manual} "${dq_assets}/manual/delete-quorlen-update.txt" VERBATIM)
list(APPEND dq_outputs "${dq_out}/delete-quorlen.1" "${dq_out}/delete-quorlen-update.1")
install(FILES "${dq_out}/delete-quorlen.1" "${dq_out}/delete-quorlen-update.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

add_custom_target(dq_system_files ALL DEPENDS ${dq_outputs})
