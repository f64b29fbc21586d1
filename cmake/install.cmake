# Installation for one user: the viewer keeps its configuration file beside the executable,
# so ovisto and help.txt go together into a folder the user can write
# (default ~/.local/opt/ovisto), with a bin/ovisto link, a desktop entry and the icon in the
# freedesktop locations under ~/.local/share.
if(NOT DEFINED OVISTO_INSTALL_HOME)
  set(OVISTO_INSTALL_HOME "$ENV{HOME}/.local")
endif()
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${OVISTO_INSTALL_HOME}" CACHE PATH "Install prefix" FORCE)
endif()
set(OVISTO_APP_DIR "opt/ovisto")

install(TARGETS ovisto RUNTIME DESTINATION ${OVISTO_APP_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/res/help.txt DESTINATION ${OVISTO_APP_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/res/icon_64.png DESTINATION share/icons/hicolor/64x64/apps RENAME ovisto.png)
install(FILES ${CMAKE_SOURCE_DIR}/res/icon_32.png DESTINATION share/icons/hicolor/32x32/apps RENAME ovisto.png)
install(FILES ${CMAKE_SOURCE_DIR}/res/icon_16.png DESTINATION share/icons/hicolor/16x16/apps RENAME ovisto.png)
install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${prefix}/bin\" \"\${prefix}/share/applications\")
  file(CREATE_LINK \"../${OVISTO_APP_DIR}/ovisto\" \"\${prefix}/bin/ovisto\" SYMBOLIC)
  # Exec names the real executable: the configuration is found beside it.
  file(WRITE \"\${prefix}/share/applications/ovisto.desktop\"
\"[Desktop Entry]
Type=Application
Name=Ovisto
GenericName=Camera viewer
Comment=Live pictures of a video-surveillance server's cameras
Comment[ru]=Просмотр камер видеосервера
Exec=\\\"\${CMAKE_INSTALL_PREFIX}/${OVISTO_APP_DIR}/ovisto\\\"
Icon=ovisto
Terminal=false
Categories=AudioVideo;Video;Monitor;
StartupWMClass=Ovisto
\")
  message(STATUS \"Installed: \${prefix}/share/applications/ovisto.desktop\")
")
