# What `cmake --install` and the packages put where: the program, the
# sample-board tool, the manual pages with the project's version, the docs,
# the licence, and the door and nightly-job examples (the scripts among them
# executable: a sysop may run them where they are or install them where
# they run).
include(GNUInstallDirs)

# The manual pages (docs/kestravo.1, the program's; docs/kestravo-sample-board.1,
# the sample-board tool's) carry the project's version in the footer their
# title line (.TH) sets: the build puts the project's version there and
# changes nothing else, so the page's own "@" text-code names stay as
# written. Installed compressed, as Debian wants it (gzip -n: no name or
# time stamp, so the same page gives the same bytes).
set(KESTRAVO_MAN_PAGE ${CMAKE_BINARY_DIR}/docs/kestravo.1)
find_program(KESTRAVO_GZIP gzip REQUIRED)
set(KESTRAVO_MAN_PAGES_GZ)
foreach(kestravo_page_name kestravo kestravo-sample-board)
  set(kestravo_page_source ${CMAKE_SOURCE_DIR}/docs/${kestravo_page_name}.1)
  set(kestravo_page_built ${CMAKE_BINARY_DIR}/docs/${kestravo_page_name}.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kestravo_page_source})
  file(READ ${kestravo_page_source} kestravo_page)
  string(REGEX MATCH "^\\.TH [^\n]*\"kestravo [^\"\n]*\"" kestravo_title "${kestravo_page}")
  if(NOT kestravo_title)
    message(FATAL_ERROR "docs/${kestravo_page_name}.1: the first line is no .TH line with a \"kestravo <version>\" field")
  endif()
  string(LENGTH "${kestravo_title}" kestravo_title_length)
  string(SUBSTRING "${kestravo_page}" ${kestravo_title_length} -1 kestravo_page_rest)
  string(REGEX REPLACE "\"kestravo [^\"]*\"$" "\"kestravo ${PROJECT_VERSION}\"" kestravo_title
         "${kestravo_title}")
  file(WRITE ${kestravo_page_built}.new "${kestravo_title}${kestravo_page_rest}")
  # Replaced only when the text changed, so an unchanged page is not compressed again.
  configure_file(${kestravo_page_built}.new ${kestravo_page_built} COPYONLY)
  add_custom_command(
    OUTPUT ${kestravo_page_built}.gz
    COMMAND ${KESTRAVO_GZIP} -9n -c ${kestravo_page_built} > ${kestravo_page_built}.gz
    DEPENDS ${kestravo_page_built}
    COMMENT "Compressing the manual page ${kestravo_page_name}.1"
    VERBATIM)
  list(APPEND KESTRAVO_MAN_PAGES_GZ ${kestravo_page_built}.gz)
endforeach()
# The Debian changelog, compressed the same way.
set(KESTRAVO_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${KESTRAVO_CHANGELOG} COPYONLY)
add_custom_command(
  OUTPUT ${KESTRAVO_CHANGELOG}.gz
  COMMAND ${KESTRAVO_GZIP} -9n -c ${KESTRAVO_CHANGELOG} > ${KESTRAVO_CHANGELOG}.gz
  DEPENDS ${KESTRAVO_CHANGELOG}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(kestravo_docs ALL DEPENDS ${KESTRAVO_MAN_PAGES_GZ} ${KESTRAVO_CHANGELOG}.gz)

# Directories and files as Debian has them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(KESTRAVO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestravo)
set(KESTRAVO_EXAMPLES
    ${CMAKE_SOURCE_DIR}/examples/kestravo-bulletins.service
    ${CMAKE_SOURCE_DIR}/examples/kestravo-bulletins.timer
    ${CMAKE_SOURCE_DIR}/examples/kestravo.crontab
    ${CMAKE_SOURCE_DIR}/examples/kestravo.socket
    ${CMAKE_SOURCE_DIR}/examples/kestravo@.service
    ${CMAKE_SOURCE_DIR}/examples/kestravo.inetd)
# The scripts, which run as they are.
set(KESTRAVO_EXAMPLE_SCRIPTS
    ${CMAKE_SOURCE_DIR}/examples/kestravo-door
    ${CMAKE_SOURCE_DIR}/examples/kestravo-socat)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  install(TARGETS kestravo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The sample-board tool (tools/make_sample_bbs) as the command
  # kestravo-sample-board (packaging/windows.cmake puts it in the ZIP under
  # that name too). The build keeps the target's own name, which the source
  # tree's scripts and tests run; stripped as install(TARGETS) strips, with
  # `cmake --install --strip` and in the package.
  install(PROGRAMS $<TARGET_FILE:make_sample_bbs> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME kestravo-sample-board)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\"
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestravo-sample-board\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
  install(FILES ${KESTRAVO_MAN_PAGES_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CONTRIBUTING.md
                ${CMAKE_SOURCE_DIR}/packaging/copyright ${KESTRAVO_CHANGELOG}.gz
          DESTINATION ${KESTRAVO_DOC_DIR})
  install(FILES ${KESTRAVO_EXAMPLES} DESTINATION ${KESTRAVO_DOC_DIR}/examples)
  install(PROGRAMS ${KESTRAVO_EXAMPLE_SCRIPTS} DESTINATION ${KESTRAVO_DOC_DIR}/examples)
endif()

# The pictures and the details the README links, so that its links work in
# the doc directory.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  install(FILES ${CMAKE_SOURCE_DIR}/docs/kestravo-asc.png ${CMAKE_SOURCE_DIR}/docs/kestravo-ans.png
                ${CMAKE_SOURCE_DIR}/docs/error-report.png ${CMAKE_SOURCE_DIR}/docs/details.md
          DESTINATION ${KESTRAVO_DOC_DIR}/docs)
endif()
