# Renders the manual page as plain text with CR LF line ends, for the
# Windows ZIP's KESTRAVO.TXT:
#
#   cmake -DGROFF=... -DPAGE=kestravo.1 -DOUTPUT=KESTRAVO.TXT -P render-manual.cmake
#
# groff's ASCII device without bold, underline or any overstriking leaves
# no formatting escapes; no hyphenation, 78 columns.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou -rHY=0 -rLL=78n ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff failed (${status}): ${warnings}")
endif()
string(ASCII 8 backspace)
string(ASCII 27 escape)
string(FIND "${text}" "${backspace}" backspace_at)
string(FIND "${text}" "${escape}" escape_at)
if(NOT backspace_at EQUAL -1 OR NOT escape_at EQUAL -1)
  message(FATAL_ERROR "${PAGE}: the rendered text still holds a formatting escape")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
