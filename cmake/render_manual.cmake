# SPDX-License-Identifier: MIT
# A manual page as plain text with CRLF line ends, for the Windows zip, with
# its Windows parts (the register CW) in place of its Linux ones, and no
# word hyphenated (an operand's name would be cut in two):
#   cmake -DGROFF=... -DPAGE=page.1 -DOUT=page.txt -P render_manual.cmake
execute_process(COMMAND ${GROFF} -t -man -Tascii -P-cbou -rLL=78n -rHY=0 -rCW=1 ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE}: ${errors}")
endif()
# The header and footer name the page as a Linux manual does (PUSHCARD(1));
# beside the programs it is the program's manual, without a section.
string(REGEX REPLACE "([A-Z]+)\\(1\\)" "\\1" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
