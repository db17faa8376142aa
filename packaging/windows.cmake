# The Windows program's package: a ZIP with kestravo.exe and the docs as text
# with CR LF line ends. Read only when the build is for Windows
# (packaging/package.cmake); nothing here runs in a Linux build.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME kestravo-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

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

kestravo_install_crlf(${CMAKE_SOURCE_DIR}/README.md . README.TXT)
kestravo_install_crlf(${CMAKE_SOURCE_DIR}/LICENSE . COPYRIGHT.TXT)
kestravo_install_crlf(${CMAKE_SOURCE_DIR}/packaging/changelog . CHANGELOG.TXT)
kestravo_install_crlf(${CMAKE_SOURCE_DIR}/examples/kestravo-nightly.cmd examples kestravo-nightly.cmd)
install(TARGETS kestravo RUNTIME DESTINATION .)
