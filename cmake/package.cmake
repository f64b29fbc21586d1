# The Debian package: `cmake --build build --target package` makes build/ovisto_<version>_<arch>.deb.
# Its files are the install rules of the component "deb" below, which a plain `cmake --install`
# leaves out (that one installs the copy for one user, cmake/install.cmake). Installed under
# /usr, where its users may not write, the viewer keeps each user's settings in
# $XDG_CONFIG_HOME/ovisto/ and finds help.txt in /usr/share/ovisto/.
set(OVISTO_APP_ID "org.example.ovisto")
set(OVISTO_MAINTAINER "Ovisto developers <ovisto@example.org>")
set(OVISTO_HOMEPAGE "https://example.org/ovisto")
set(packaging ${CMAKE_SOURCE_DIR}/packaging)
set(packaged ${CMAKE_BINARY_DIR}/packaging)

# Debian keeps manual pages and changelogs gzip-compressed at the highest level, without a
# name or time stamp in the header, so the same sources give the same package.
set(compressed)
foreach(pair "ovisto.1|ovisto.1.gz" "changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${packaged}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaged}
    COMMAND gzip -9 -n -c ${packaging}/${source} > ${packaged}/${target}
    DEPENDS ${packaging}/${source} VERBATIM)
  list(APPEND compressed ${packaged}/${target})
endforeach()
add_custom_target(ovisto_package_files ALL DEPENDS ${compressed})

set(deb COMPONENT deb EXCLUDE_FROM_ALL)
install(TARGETS ovisto RUNTIME DESTINATION bin ${deb})
# Stripped as Debian strips its programs: no symbols, no .comment or .note sections.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/ovisto\"
                              RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"strip failed on bin/ovisto\")
  endif()" ${deb})
install(FILES ${CMAKE_SOURCE_DIR}/res/help.txt DESTINATION share/ovisto ${deb})
install(FILES ${packaging}/${OVISTO_APP_ID}.desktop DESTINATION share/applications ${deb})
install(FILES ${packaging}/${OVISTO_APP_ID}.metainfo.xml DESTINATION share/metainfo ${deb})
foreach(size 16 24 32 64)
  install(FILES ${CMAKE_SOURCE_DIR}/res/icon_${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ovisto.png ${deb})
endforeach()
install(FILES ${packaged}/ovisto.1.gz DESTINATION share/man/man1 ${deb})
install(FILES ${packaging}/copyright ${packaged}/changelog.gz DESTINATION share/doc/ovisto ${deb})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ovisto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Ovisto developers")
set(CPACK_PACKAGE_CONTACT "${OVISTO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for the cameras of an HTTP video-surveillance server")
set(CPACK_PACKAGE_DESCRIPTION
"Ovisto logs in to a video-surveillance server over HTTP, fetches its camera
list and shows one camera at a time as still frames fetched several times a
second, in a small frameless window that can stay above all others and be
translucent. It lives in the notification area, can switch cameras by itself
and has two global hotkeys. Its interface is in Russian.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OVISTO_HOMEPAGE}")
# Dependencies are what the binary links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
# Folders as Debian has them, whatever the umask of whoever builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
