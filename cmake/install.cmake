# Installation for one user: the viewer keeps its configuration file beside the executable,
# so ovisto and help.txt go together into a folder the user can write
# (default ~/.local/opt/ovisto), with a bin/ovisto link, a desktop entry and the icons in the
# freedesktop locations under ~/.local/share.
if(NOT DEFINED OVISTO_INSTALL_HOME)
  set(OVISTO_INSTALL_HOME "$ENV{HOME}/.local")
endif()
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${OVISTO_INSTALL_HOME}" CACHE PATH "Install prefix" FORCE)
endif()
set(OVISTO_APP_DIR "opt/ovisto")
# The application id: the desktop entry is <id>.desktop, the AppStream metadata <id>.metainfo.xml,
# and the viewer tells the desktop portal the same id (platform/portal_shortcuts_linux.cpp), also as
# its systemd scope app-<id>-<pid>.scope. Scope names split at '-', so the id has none.
set(OVISTO_APP_ID "io.github.ovisto.Ovisto")
set(OVISTO_ICON_SIZES 16 24 32 64 128 256)

install(TARGETS ovisto RUNTIME DESTINATION ${OVISTO_APP_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/res/help.txt DESTINATION ${OVISTO_APP_DIR})
foreach(size ${OVISTO_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/res/icon_${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ovisto.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/res/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ovisto.svg)
# The package's desktop entry, its Exec naming the real executable: the configuration is
# found beside it. An entry of an earlier install under the old name would show the viewer
# twice in the menu; it goes when it starts this same executable.
install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(entry \"\${prefix}/share/applications/${OVISTO_APP_ID}.desktop\")
  file(MAKE_DIRECTORY \"\${prefix}/bin\" \"\${prefix}/share/applications\")
  file(CREATE_LINK \"../${OVISTO_APP_DIR}/ovisto\" \"\${prefix}/bin/ovisto\" SYMBOLIC)
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/${OVISTO_APP_ID}.desktop\" text)
  set(exec \"Exec=\\\"\${CMAKE_INSTALL_PREFIX}/${OVISTO_APP_DIR}/ovisto\\\"\")
  string(REPLACE \"\\nExec=ovisto\\n\" \"\\n\${exec}\\n\" own \"\${text}\")
  if(own STREQUAL text)
    message(FATAL_ERROR \"packaging/${OVISTO_APP_ID}.desktop has no line Exec=ovisto\")
  endif()
  file(WRITE \"\${entry}\" \"\${own}\")
  message(STATUS \"Installed: \${entry}\")
  set(old \"\${prefix}/share/applications/ovisto.desktop\")
  if(EXISTS \"\${old}\")
    file(READ \"\${old}\" text)
    string(FIND \"\${text}\" \"\\n\${exec}\\n\" at)
    if(at GREATER -1)
      file(REMOVE \"\${old}\")
      message(STATUS \"Removed: \${old}\")
    endif()
  endif()
")
