# Run at install time: writes the desktop entry of the portable folder. It names the folder's
# absolute paths, so it is written for whatever prefix was given, and the list file lives beside the
# programs because the entry starts the cleaner there.
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
cmake_path(ABSOLUTE_PATH dir NORMALIZE)
string(REGEX REPLACE "/$" "" dir "${dir}")
# Exec takes a quoted argument: escape what the desktop entry format reserves inside quotes.
string(REPLACE "\\" "\\\\\\\\" quoted "${dir}/DeleteQuorlen")
string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
string(REPLACE "`" "\\\\`" quoted "${quoted}")
string(REPLACE "$" "\\\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(DQ_DESKTOP_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" DQ_DESKTOP_PATH "${dir}")
set(DQ_DESKTOP_ICON "${DQ_DESKTOP_PATH}/DeleteQuorlen.svg")
configure_file("${CMAKE_CURRENT_LIST_DIR}/../../assets/DeleteQuorlen.desktop.in" "${dir}/DeleteQuorlen.desktop" @ONLY)
message(STATUS "Installing: ${dir}/DeleteQuorlen.desktop")
