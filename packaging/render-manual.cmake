# Renders the manual page's Windows form as plain text with CR LF line
# ends, for the Windows ZIP's KESTRAVO.TXT:
#
#   cmake -DGROFF=... -DPAGE=kestravo.1 -DOUTPUT=KESTRAVO.TXT -P render-manual.cmake
#
# The page holds its host-specific paragraphs in a Linux and a Windows form;
# the number register WI chooses the Windows one. groff's ASCII device
# without bold, underline or any overstriking leaves no formatting escapes;
# no hyphenation, 78 columns. A Linux path or word left in the Windows form
# fails the rendering.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou -rHY=0 -rLL=78n -rWI=1 ${PAGE}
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
# "uid" as a word of its own (not the one in "guide").
foreach(linux_word "/usr/" "/dev/" "/proc" "systemd" "sudo" "(^|[^A-Za-z])uid([^A-Za-z]|$)")
  string(REGEX MATCH "^(.*)${linux_word}" found "${text}")
  if(found)
    string(REGEX REPLACE "^(.*)${linux_word}.*$" "\\1" before "${text}")
    string(REGEX MATCHALL "\n" lines "${before}")
    list(LENGTH lines line)
    math(EXPR line "${line} + 1")
    message(FATAL_ERROR "${PAGE}: the Windows manual names \"${linux_word}\" (line ${line} of "
                        "the text): give that paragraph a Windows form (\\n(WI)")
  endif()
endforeach()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
