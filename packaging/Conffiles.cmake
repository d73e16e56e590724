# Run by CPack once the staging folder is filled: every file below /etc is a
# configuration file of the package. Without any, the package has no conffiles list.
file(GLOB_RECURSE etc LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/*")
set(lines "")
foreach(f IN LISTS etc)
  string(APPEND lines "/${f}\n")
endforeach()
if(lines)
  file(WRITE "${CPACK_QUELT_CONFFILES}" "${lines}")
else()
  file(REMOVE "${CPACK_QUELT_CONFFILES}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "")
endif()
