# The packages, built with CPack from the install rules (packaging/install.cmake):
#
#   cmake --workflow --preset package       # build/packages/kestravo_<version>_<arch>.deb
#
# The Debian package holds the stripped program and the sample-board tool
# (kestravo-sample-board) in /usr/bin, their manual pages, and README,
# CONTRIBUTING, docs/details.md and the pictures, changelog, copyright and
# the door and nightly-job examples in /usr/share/doc/kestravo. The Windows program gets a ZIP instead
# (packaging/windows.cmake), which does nothing until a Windows build exists.
set(CPACK_PACKAGE_NAME kestravo)
set(CPACK_PACKAGE_VENDOR "the kestravo authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door: bulletins of the board's users by computer type")
set(CPACK_PACKAGE_DESCRIPTION
    "kestravo reads a BBS user file (USERS.DAT), counts how many\n"
    "users declared each of the ten computer types of the board's configuration,\n"
    "and writes two bulletins for the callers: a framed table in code page 437\n"
    "text (KESTRAVO.ASC) and the same table in ANSI colour (KESTRAVO.ANS).\n"
    "It runs as a door for a caller on a serial line or a socket, by hand, or as\n"
    "a nightly job (systemd timer and crontab examples are included).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

# The maintainer is the project's role, not a person: the address is the
# one the copyright file names as the upstream contact.
set(KESTRAVO_PACKAGE_MAINTAINER "kestravo maintainers <maintainers@kestravo.invalid>")

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRAVO_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libc the program was linked against, as dpkg-shlibdeps finds it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
