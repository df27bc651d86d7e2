# The installed layout and the .deb package (config/app.json names the kind "deb").
# Everything lives in one folder, as the program finds its resources beside itself:
#   /usr/lib/kestrelbay/{kestrelbay, ffmpeg, changelogs/}, with /usr/bin/kestrelbay a link;
# the installation settings are the conffile /etc/kestrelbay/kestrelbay-settings.json.
include(GNUInstallDirs)
set(KB_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kestrelbay)
if(CMAKE_INSTALL_LIBDIR MATCHES "/")
  set(KB_INSTALL_DIR lib/kestrelbay)
endif()

install(TARGETS kestrelbay RUNTIME DESTINATION ${KB_INSTALL_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/changelogs DESTINATION ${KB_INSTALL_DIR})
# The system's ffmpeg, linked (relatively, as Debian wants) where the program runs it:
# beside itself.
install(CODE "
  file(CREATE_LINK ../../bin/ffmpeg \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KB_INSTALL_DIR}/ffmpeg\" SYMBOLIC)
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

# What Debian expects of a package: copyright, changelog and a manual page.
set(KB_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kestrelbay)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/kestrelbay.1 ${PROJECT_BINARY_DIR}/packaging/kestrelbay.1 @ONLY)
foreach(doc changelog kestrelbay.1)
  execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/${doc} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${KB_DOC_DIR})
install(FILES ${PROJECT_BINARY_DIR}/packaging/kestrelbay.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The installation settings: a conffile, so dpkg keeps the user's edits on remove
# and an upgrade, and removes it on purge.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrelbay-settings.json DESTINATION /etc/kestrelbay)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/kestrelbay/kestrelbay-settings.json\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelbay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bookings, card import, sorting and upload of real-estate shoots")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION "Kestrelbay is a desktop application for real-estate photographers who shoot
for one photography company. It shows the booked shoots from Google Calendar,
imports memory cards, groups raw exposures into brackets and sorts them into
room folders with previews and trimmed clips, and uploads a shoot to the
company's FTP, FTPS or SFTP server. It also keeps the disk tidy with a trash
folder and automatic cleanup.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrelbay developers <developers@kestrelbay.app>")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Programs it runs: the video tool and the ejector; pkexec installs an update as
# root; a keyring and video decoders are advised.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, udisks2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, gnome-keyring, gstreamer1.0-libav, gstreamer1.0-plugins-good, fonts-noto-color-emoji")
include(CPack)
