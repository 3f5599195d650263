# The installation for every user of the machine, as the Debian package lays it out under /usr: the
# programs in lib/delete-quorlen, a launcher in bin that starts the cleaner in the user's own
# configuration folder, the desktop entry, icons, metainfo, manual pages, bash completion and the
# daily timer's user units. The portable folder's rules are in DesktopEntry.cmake and TimerUnits.cmake.
include(GNUInstallDirs)
find_program(DQ_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(dq_programs "${CMAKE_INSTALL_PREFIX}/${DQ_PROGRAM_DIR}")
set(dq_out "${CMAKE_BINARY_DIR}/system-install")
set(dq_assets "${PROJECT_SOURCE_DIR}/assets")
set(dq_outputs)

# The cleaner's launcher is a script. The updater is no command of the user's: it stays beside the
# cleaner, which starts it from there, and off PATH.
set(DQ_LAUNCHED_PROGRAM "${dq_programs}/DeleteQuorlen")
configure_file("${dq_assets}/delete-quorlen.in" "${dq_out}/delete-quorlen" @ONLY)
install(PROGRAMS "${dq_out}/delete-quorlen" DESTINATION ${CMAKE_INSTALL_BINDIR})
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
set(DQ_UNIT_DOCUMENTATION "man:delete-quorlen(1)")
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

# The manual page: from the cleaner's own --help, with the installed form's update check, timer and
# folders added.
if(DQ_AUTOMATIC_UPDATE_CHECK)
    set(DQ_UPDATE_CHECK_TEXT "La ventana comprueba si hay una versión nueva al activarse, hasta que el usuario responde a la pregunta de actualizar, y con «Buscar actualización» (F2, menú Ayuda).")
else()
    set(DQ_UPDATE_CHECK_TEXT "En esta instalación la ventana no comprueba sola si hay una versión nueva: las versiones nuevas llegan con el gestor de paquetes. «Buscar actualización» (F2, menú Ayuda) la comprueba cuando se pide y dice siempre el resultado; sin F2, ningún programa de Delete Quorlen usa la red.")
endif()
configure_file("${dq_assets}/manual/delete-quorlen-package.txt.in" "${dq_out}/delete-quorlen-package.txt" @ONLY)
set(dq_manual "${PROJECT_SOURCE_DIR}/cmake/install/manual_page.py")
add_custom_command(OUTPUT "${dq_out}/delete-quorlen.1"
    COMMAND Python3::Interpreter ${dq_manual} delete-quorlen 1 "borra una lista guardada de carpetas y archivos"
            ${PROJECT_VERSION} ${DQ_RELEASE_DATE} "${dq_out}/delete-quorlen.1" --run=$<TARGET_FILE:DeleteQuorlen>
            "${dq_out}/delete-quorlen-package.txt" "${dq_assets}/manual/delete-quorlen-files.txt"
    DEPENDS DeleteQuorlen ${dq_manual} "${dq_out}/delete-quorlen-package.txt"
            "${dq_assets}/manual/delete-quorlen-files.txt" VERBATIM)
list(APPEND dq_outputs "${dq_out}/delete-quorlen.1")
install(FILES "${dq_out}/delete-quorlen.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

add_custom_target(dq_system_files ALL DEPENDS ${dq_outputs})
