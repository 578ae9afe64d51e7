# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): the package's
# Depends, from dpkg-shlibdeps on the programs and the library that ship, plus
# the Qt platform plugins, which are loaded at run time.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(REMOVE_RECURSE "${WAVEMILL_SHLIBDEPS_FOLDER}")
  # dpkg-shlibdeps wants a source package's control file, even an empty one.
  file(WRITE "${WAVEMILL_SHLIBDEPS_FOLDER}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O ${WAVEMILL_SHIPPED_BINARIES}
    WORKING_DIRECTORY "${WAVEMILL_SHLIBDEPS_FOLDER}"
    OUTPUT_VARIABLE substvars RESULT_VARIABLE failed)
  if(failed OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${WAVEMILL_SHIPPED_BINARIES}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, qt6-qpa-plugins")
endif()
