# SPDX-License-Identifier: MIT
# Packages: a .deb of the Linux build, a .zip of the Windows build.  The
# version is the project's, set once in the top CMakeLists.txt.
set(CPACK_PACKAGE_NAME cardline)
set(CPACK_PACKAGE_VENDOR "cardline")
set(CPACK_PACKAGE_CONTACT "cardline developers <cardline-dev@lists.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "copy files to and from the SD card of a device on a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "pushcard copies a local file to the SD card of a device attached to a serial
port, pullcard copies a file from the card, and scancard lists a card folder.
The device runs a card server that speaks a simple line protocol over the
port; transfers are byte-exact, never hang on a silent device and end with
an exit status that tells whether they ran to their end.  cardemu, included,
serves a local folder as the card over a pseudo-terminal, so the programs can
be tried and tested without the device.")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME cardline-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  # The zip's programs carry no debug information; the build folder's do.
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # dependencies from dpkg-shlibdeps
  # The installed programs carry no debug information; the build folder's do.
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
