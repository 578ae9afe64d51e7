# SPDX-License-Identifier: GPL-3.0-or-later
# Installing: `make install` (cmake --install, PREFIX and DESTDIR) and the Debian
# package of `make deb` (CPack). The installed program finds what ships with it
# relative to its own folder bin/ (kInstalledLibFolder and kInstalledDataFolder
# in app/common.h): the encoder library in lib/wavemill/, the help page in
# share/wavemill/. Nothing of the build tree or of the prefix is built in, so
# one build installs anywhere.
set(WAVEMILL_PACKAGING ${CMAKE_CURRENT_LIST_DIR})
set(WAVEMILL_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${WAVEMILL_PACKAGING_OUT})

install(TARGETS wavemill wavemill-info RUNTIME DESTINATION bin)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/ui/share/wavemill-shell DESTINATION bin)
install(TARGETS wavemill-vorbis LIBRARY DESTINATION lib/wavemill)
# A stripped install (the package's) also drops the compilers' version notes,
# which strip keeps; the same bytes go out either way.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(f bin/wavemill bin/wavemill-info lib/wavemill/libwavemill-vorbis.so)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${f}\" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"${CMAKE_OBJCOPY} could not drop the .comment section of \${f}\")
      endif()
    endforeach()
  endif()
")
install(FILES ${CMAKE_SOURCE_DIR}/ui/share/wvm2003.html DESTINATION share/wavemill)

# Folders made by the install are 0755 whatever the umask, so that the tree and
# the package are the same bytes for everyone.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The desktop entry and the file-manager actions come from the code that writes
# a build folder's per-user ones (ui/ShellMenu.cpp), run at install time for the
# prefix in use. The tool is part of the default build; what it writes goes to a
# private temporary folder, never into the build tree, which under sudo would
# leave root's files there.
add_executable(write-entries ${WAVEMILL_PACKAGING}/write_entries.cpp)
target_link_libraries(write-entries PRIVATE ui)
install(CODE "
  execute_process(COMMAND mktemp -d RESULT_VARIABLE failed OUTPUT_VARIABLE entries
    ERROR_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR \"no temporary folder for the desktop entries: \${why}\")
  endif()
  execute_process(COMMAND \"$<TARGET_FILE:write-entries>\" \"\${entries}/\" \"\${CMAKE_INSTALL_PREFIX}/bin/\"
    RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(NOT failed)
    file(INSTALL \"\${entries}/applications\" \"\${entries}/kio\" \"\${entries}/nemo\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share\"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  file(REMOVE_RECURSE \"\${entries}\")
  if(failed)
    message(FATAL_ERROR \"$<TARGET_FILE:write-entries> could not write the desktop entries (\${failed}): \${why}\")
  endif()
")

install(FILES ${WAVEMILL_PACKAGING}/icons/wavemill.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 48 128)
  install(FILES ${WAVEMILL_PACKAGING}/icons/wavemill-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME wavemill.png)
endforeach()
install(FILES ${WAVEMILL_PACKAGING}/example.wavemill.Wavemill.metainfo.xml DESTINATION share/metainfo)

# One manual page for the three commands; compressed as Debian wants it.
add_custom_command(OUTPUT ${WAVEMILL_PACKAGING_OUT}/wavemill.1.gz ${WAVEMILL_PACKAGING_OUT}/changelog.gz
  COMMAND sh -c "gzip -9n -c '${WAVEMILL_PACKAGING}/wavemill.1' > wavemill.1.gz"
  COMMAND sh -c "gzip -9n -c '${WAVEMILL_PACKAGING}/changelog' > changelog.gz"
  DEPENDS ${WAVEMILL_PACKAGING}/wavemill.1 ${WAVEMILL_PACKAGING}/changelog
  WORKING_DIRECTORY ${WAVEMILL_PACKAGING_OUT} VERBATIM)
add_custom_target(packaging-files ALL DEPENDS ${WAVEMILL_PACKAGING_OUT}/wavemill.1.gz
  ${WAVEMILL_PACKAGING_OUT}/changelog.gz)
set(man_pages ${WAVEMILL_PACKAGING_OUT}/wavemill.1.gz)
foreach(alias wavemill-info wavemill-shell)
  file(CREATE_LINK wavemill.1.gz ${WAVEMILL_PACKAGING_OUT}/${alias}.1.gz SYMBOLIC)
  list(APPEND man_pages ${WAVEMILL_PACKAGING_OUT}/${alias}.1.gz)
endforeach()
install(FILES ${man_pages} DESTINATION share/man/man1)
install(FILES ${WAVEMILL_PACKAGING}/copyright ${WAVEMILL_PACKAGING_OUT}/changelog.gz
  DESTINATION share/doc/wavemill)

# Debian's hardening for what ships: checked buffers, stack guards, read-only
# relocations. Left out of the sanitizer and fuzzing builds, which bring their own.
if(NOT WAVEMILL_SANITIZE AND NOT WAVEMILL_FUZZ)
  foreach(t core ui wavemill wavemill-info wavemill-vorbis)
    target_compile_options(${t} PRIVATE -fstack-protector-strong
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endforeach()
  foreach(t wavemill wavemill-info wavemill-vorbis)
    target_link_options(${t} PRIVATE -Wl,-z,relro,-z,now)
  endforeach()
endif()

# `make deb`: the run-time dependencies come from dpkg-shlibdeps, run by
# packaging/Dependencies.cmake on the built programs rather than by CPack, whose
# own run also adds ldconfig calls to postinst and postrm for our private
# library, which ldconfig never sees; a postrm would also keep a removed
# package in state rc. The Qt platform plugins are loaded at run time, so no
# linker tool sees them.
file(GENERATE OUTPUT ${WAVEMILL_PACKAGING_OUT}/Dependencies.cmake CONTENT "
set(WAVEMILL_SHIPPED_BINARIES \"$<TARGET_FILE:wavemill>;$<TARGET_FILE:wavemill-info>;$<TARGET_FILE:wavemill-vorbis>\")
set(WAVEMILL_SHLIBDEPS_FOLDER \"${WAVEMILL_PACKAGING_OUT}/shlibdeps\")
include(\"${WAVEMILL_PACKAGING}/Dependencies.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${WAVEMILL_PACKAGING_OUT}/Dependencies.cmake)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wavemill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Wavemill developers")
set(CPACK_PACKAGE_CONTACT "Wavemill developers <wavemill@wavemill.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop audio converter with tags and CD tracks")
set(CPACK_PACKAGE_DESCRIPTION "Wavemill 2003 gathers music files and audio CD tracks in one list, edits
their tags and converts the whole list to one target format, tags included.
It reads WAV, MP3, WMA, Ogg Vorbis, FLAC, Opus, AAC and ALAC (in MP4) and AIFF
files and the entries of M3U playlists, and writes WAV, MP3, WMA, Ogg Vorbis,
FLAC and Opus. CD tracks are named from MusicBrainz and a CDDB server and rips
are checked against the AccurateRip and CUETools databases; a small player
previews the items, and the file manager's menu converts files directly.
.
A CD lookup sends the disc's id and table of contents to MusicBrainz (HTTPS)
and, with the e-mail address set in the settings and the computer's name, to
the CDDB server over plain HTTP; a rip asks the AccurateRip database over
plain HTTP for the disc's checksums and the CUETools database, over plain HTTP
too, with the disc's table of contents; a disc named from a MusicBrainz
release with a front cover fetches it from the Cover Art Archive (HTTPS).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.wavemill.example/")
# Qt's Wayland platform plugin: without it a Wayland session runs the window
# through XWayland. Qt's GTK platform theme: under GNOME, Cinnamon, MATE, Xfce
# and LXDE the file dialogs are then the desktop's own chooser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-gtk-platformtheme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
