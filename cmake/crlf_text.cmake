# SPDX-License-Identifier: MIT
# A text file with CRLF line ends, for the Windows zip (older Notepad shows
# LF-only text as one line):  cmake -DIN=... -DOUT=... -P crlf_text.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
