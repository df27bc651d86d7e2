# The installed layout and the .deb package (config/app.json names the kind "deb").
# Everything lives in one folder, as the program finds its resources beside itself:
#   /usr/lib/kestrelbay/{kestrelbay, bin/ffmpeg, changelogs/}, with /usr/bin/kestrelbay a link.
include(GNUInstallDirs)
set(KB_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kestrelbay)
if(CMAKE_INSTALL_LIBDIR MATCHES "/")
  set(KB_INSTALL_DIR lib/kestrelbay)
endif()

install(TARGETS kestrelbay RUNTIME DESTINATION ${KB_INSTALL_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/changelogs DESTINATION ${KB_INSTALL_DIR})
# The system's ffmpeg, reached through the path the program expects beside itself.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KB_INSTALL_DIR}/bin\")
  file(CREATE_LINK /usr/bin/ffmpeg \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KB_INSTALL_DIR}/bin/ffmpeg\" SYMBOLIC)
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${KB_INSTALL_DIR}/kestrelbay \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/kestrelbay\" SYMBOLIC)
")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.orvel.kestrelbay.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" parts ${icon})
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/config/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME com.orvel.kestrelbay.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/config/icons/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME com.orvel.kestrelbay.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelbay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bookings, card import, sorting and upload of real-estate shoots")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrelbay developers")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Programs it runs: the video tool and the ejector; a keyring and video decoders are advised.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, udisks2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, gstreamer1.0-libav, gstreamer1.0-plugins-good, fonts-noto-color-emoji")
include(CPack)
