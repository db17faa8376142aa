# The Windows program's package: a ZIP with kestravo.exe and the docs as text
# with CR LF line ends. Read only when the build is for Windows
# (packaging/package.cmake); nothing here runs in a Linux build.
set(CPACK_GENERATOR ZIP)
# kestravo-<version>-windows-x64.zip unpacks to one folder, kestravo\, the
# name README.TXT, the nightly job's command file and its schtasks line use
# (C:\kestravo\ when unpacked into C:\).
set(CPACK_PACKAGE_FILE_NAME kestravo-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(KESTRAVO_ZIP_FOLDER kestravo)

# Copies a text file with CR LF line ends (and nothing else changed) into the
# package under `name` in `destination`.
function(kestravo_install_crlf source destination name)
  # The copy is made when the build is configured: a change to the source
  # configures it again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(copy ${CMAKE_BINARY_DIR}/packaging/windows/${destination}/${name})
  file(WRITE ${copy} "${text}")
  install(FILES ${copy} DESTINATION ${destination})
endfunction()

kestravo_install_crlf(${CMAKE_SOURCE_DIR}/packaging/windows-readme.txt ${KESTRAVO_ZIP_FOLDER} README.TXT)
kestravo_install_crlf(${CMAKE_SOURCE_DIR}/LICENSE ${KESTRAVO_ZIP_FOLDER} COPYRIGHT.TXT)
# CHANGELOG.TXT: the changes of each version for a Windows sysop, newest
# first; its newest entry must be the version built.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/windows-changelog.txt kestravo_newest_change
     REGEX "^[0-9]+\\.[0-9]" LIMIT_COUNT 1)
if(NOT kestravo_newest_change MATCHES "^${PROJECT_VERSION} \\(")
  message(FATAL_ERROR "packaging/windows-changelog.txt: the newest entry is not version "
                      "${PROJECT_VERSION}: ${kestravo_newest_change}")
endif()
kestravo_install_crlf(${CMAKE_SOURCE_DIR}/packaging/windows-changelog.txt ${KESTRAVO_ZIP_FOLDER}
                      CHANGELOG.TXT)
kestravo_install_crlf(${CMAKE_SOURCE_DIR}/examples/kestravo-nightly.cmd ${KESTRAVO_ZIP_FOLDER}/examples
                      kestravo-nightly.cmd)
install(TARGETS kestravo RUNTIME DESTINATION ${KESTRAVO_ZIP_FOLDER})
# The sample board's maker, for README.TXT's "Try it", under the name the
# Linux package gives it too.
install(PROGRAMS $<TARGET_FILE:make_sample_bbs> DESTINATION ${KESTRAVO_ZIP_FOLDER}
        RENAME kestravo-sample-board.exe)

# The manual page rendered as text (CR LF, no formatting escapes), which the
# help screen of the Windows program names.
find_program(KESTRAVO_GROFF groff REQUIRED)
set(KESTRAVO_MANUAL_TEXT ${CMAKE_BINARY_DIR}/packaging/windows/KESTRAVO.TXT)
add_custom_command(
  OUTPUT ${KESTRAVO_MANUAL_TEXT}
  COMMAND ${CMAKE_COMMAND} -DGROFF=${KESTRAVO_GROFF} -DPAGE=${KESTRAVO_MAN_PAGE}
          -DOUTPUT=${KESTRAVO_MANUAL_TEXT} -P ${CMAKE_CURRENT_LIST_DIR}/render-manual.cmake
  DEPENDS ${KESTRAVO_MAN_PAGE} ${CMAKE_CURRENT_LIST_DIR}/render-manual.cmake
  COMMENT "Rendering the manual page as KESTRAVO.TXT"
  VERBATIM)
add_custom_target(kestravo_manual_text ALL DEPENDS ${KESTRAVO_MANUAL_TEXT})
install(FILES ${KESTRAVO_MANUAL_TEXT} DESTINATION ${KESTRAVO_ZIP_FOLDER})
