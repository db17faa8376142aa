# What `cmake --install` and the packages put where: the program, the manual
# page with the project's version, the docs, the licence, and the door and
# nightly-job examples (the scripts among them as plain files: a sysop
# installs them where they run).
include(GNUInstallDirs)

# The manual page carries the project's version in the footer its title
# line (.TH) sets: the build puts the project's version there and changes
# nothing else, so the page's own "@" text-code names stay as written.
# Installed compressed, as Debian wants it (gzip -n: no name or time stamp,
# so the same page gives the same bytes).
set(KESTRAVO_MAN_PAGE ${CMAKE_BINARY_DIR}/docs/kestravo.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/kestravo.1)
file(READ ${CMAKE_SOURCE_DIR}/docs/kestravo.1 kestravo_page)
string(REGEX MATCH "^\\.TH [^\n]*\"kestravo [^\"\n]*\"" kestravo_title "${kestravo_page}")
if(NOT kestravo_title)
  message(FATAL_ERROR "docs/kestravo.1: the first line is no .TH line with a \"kestravo <version>\" field")
endif()
string(LENGTH "${kestravo_title}" kestravo_title_length)
string(SUBSTRING "${kestravo_page}" ${kestravo_title_length} -1 kestravo_page_rest)
string(REGEX REPLACE "\"kestravo [^\"]*\"$" "\"kestravo ${PROJECT_VERSION}\"" kestravo_title
       "${kestravo_title}")
file(WRITE ${KESTRAVO_MAN_PAGE}.new "${kestravo_title}${kestravo_page_rest}")
# Replaced only when the text changed, so an unchanged page is not compressed again.
configure_file(${KESTRAVO_MAN_PAGE}.new ${KESTRAVO_MAN_PAGE} COPYONLY)
find_program(KESTRAVO_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${KESTRAVO_MAN_PAGE}.gz
  COMMAND ${KESTRAVO_GZIP} -9n -c ${KESTRAVO_MAN_PAGE} > ${KESTRAVO_MAN_PAGE}.gz
  DEPENDS ${KESTRAVO_MAN_PAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
# The Debian changelog, compressed the same way.
set(KESTRAVO_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${KESTRAVO_CHANGELOG} COPYONLY)
add_custom_command(
  OUTPUT ${KESTRAVO_CHANGELOG}.gz
  COMMAND ${KESTRAVO_GZIP} -9n -c ${KESTRAVO_CHANGELOG} > ${KESTRAVO_CHANGELOG}.gz
  DEPENDS ${KESTRAVO_CHANGELOG}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(kestravo_docs ALL DEPENDS ${KESTRAVO_MAN_PAGE}.gz ${KESTRAVO_CHANGELOG}.gz)

# Directories and files as Debian has them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(KESTRAVO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestravo)
set(KESTRAVO_EXAMPLES
    ${CMAKE_SOURCE_DIR}/examples/kestravo-bulletins.service
    ${CMAKE_SOURCE_DIR}/examples/kestravo-bulletins.timer
    ${CMAKE_SOURCE_DIR}/examples/kestravo.crontab
    ${CMAKE_SOURCE_DIR}/examples/kestravo-nightly.cmd
    ${CMAKE_SOURCE_DIR}/examples/kestravo.socket
    ${CMAKE_SOURCE_DIR}/examples/kestravo@.service
    ${CMAKE_SOURCE_DIR}/examples/kestravo.inetd
    ${CMAKE_SOURCE_DIR}/examples/kestravo-door
    ${CMAKE_SOURCE_DIR}/examples/kestravo-socat)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  install(TARGETS kestravo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KESTRAVO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
                ${KESTRAVO_CHANGELOG}.gz
          DESTINATION ${KESTRAVO_DOC_DIR})
  install(FILES ${KESTRAVO_EXAMPLES} DESTINATION ${KESTRAVO_DOC_DIR}/examples)
endif()

# The pictures the README shows, so that its links work in the doc directory.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  install(FILES ${CMAKE_SOURCE_DIR}/docs/kestravo-asc.png ${CMAKE_SOURCE_DIR}/docs/kestravo-ans.png
                ${CMAKE_SOURCE_DIR}/docs/error-report.png
          DESTINATION ${KESTRAVO_DOC_DIR}/docs)
endif()
