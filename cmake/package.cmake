# The Debian package: `cmake --build build --target package` makes build/ovisto_<version>_<arch>.deb.
# Its files are the install rules of the component "deb" below, which a plain `cmake --install`
# leaves out (that one installs the copy for one user, cmake/install.cmake). Installed under
# /usr, where its users may not write, the viewer keeps each user's settings in
# $XDG_CONFIG_HOME/ovisto/ and finds help.txt in /usr/share/ovisto/.
set(OVISTO_MAINTAINER "Ovisto developers <ovisto@example.org>")
set(OVISTO_HOMEPAGE "https://github.com/ovisto/ovisto")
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
foreach(size ${OVISTO_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/res/icon_${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ovisto.png ${deb})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/res/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ovisto.svg ${deb})
install(FILES ${packaged}/ovisto.1.gz DESTINATION share/man/man1 ${deb})
install(FILES ${packaging}/copyright ${packaged}/changelog.gz DESTINATION share/doc/ovisto ${deb})

# The same commit gives the same package, byte for byte, wherever and whenever it is built:
# every time in it (the files', the archives') is the commit's, as SOURCE_DATE_EPOCH, which
# the DEB generator honours. It is worked out each time cpack runs, so a new commit needs no
# new configure; one set by whoever builds stands. Without git (a source archive) the newest
# changelog entry's date is taken.
set(OVISTO_CPACK_SETUP ${packaged}/cpack_setup.cmake)
file(CONFIGURE OUTPUT ${OVISTO_CPACK_SETUP} @ONLY CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "")
  execute_process(COMMAND git rev-parse --show-toplevel WORKING_DIRECTORY "@CMAKE_SOURCE_DIR@"
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "@CMAKE_SOURCE_DIR@" source)
  if(top)
    file(REAL_PATH "${top}" top)
  endif()
  if(top STREQUAL source)
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY "@CMAKE_SOURCE_DIR@"
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "@packaging@/changelog" -S Timestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
]])
set(CPACK_PROJECT_CONFIG_FILE ${OVISTO_CPACK_SETUP})
# Nor does the umask of whoever builds count. The package's folders are made in the staging
# folder as the umask has them (CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS does not reach
# them); they get Debian's 0755 before they are packed. The files have theirs from install().
file(CONFIGURE OUTPUT ${packaged}/cpack_staged.cmake @ONLY CONTENT [[
if(NOT CPACK_TEMPORARY_DIRECTORY MATCHES "/_CPack_Packages/")
  message(FATAL_ERROR "no staging folder to set the modes in: '${CPACK_TEMPORARY_DIRECTORY}'")
endif()
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(folder "${CPACK_TEMPORARY_DIRECTORY}" ${folders})
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
]])
set(CPACK_PRE_BUILD_SCRIPTS ${packaged}/cpack_staged.cmake)
# The .deb's ar headers carry the modes its three members were written with; they get 0644,
# as dpkg-deb writes them. perl is there wherever dpkg-shlibdeps is.
file(CONFIGURE OUTPUT ${packaged}/cpack_packed.cmake @ONLY CONTENT [[
foreach(deb ${CPACK_PACKAGE_FILES})
  execute_process(COMMAND perl -e [=[
    my ($magic, $header, $at) = ("", "", 8);
    open(my $f, "+<", $ARGV[0]) or die "$ARGV[0]: $!\n";
    binmode $f;
    read($f, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$ARGV[0]: no ar archive\n";
    while (seek($f, $at, 0) && read($f, $header, 60) == 60) {
      my $size = substr($header, 48, 10) + 0;
      seek($f, $at + 40, 0) && print $f "100644  " or die "$ARGV[0]: $!\n";
      $at += 60 + $size + $size % 2;
    }
    close $f or die "$ARGV[0]: $!\n";
  ]=] "${deb}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the modes in ${deb}")
  endif()
endforeach()
]])
set(CPACK_POST_BUILD_SCRIPTS ${packaged}/cpack_packed.cmake)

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
# "Справка" hands help.txt to the desktop's opener, xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
include(CPack)
