# SPDX-License-Identifier: MIT
# The zip's CHANGES.txt from the Debian changelog: each release as
# "cardline 0.1.0 (22 Dec 2026)", underlined, then its entries as they
# stand; the distribution, urgency and the maintainer's line are Debian's
# and stay out.  CRLF line ends, as the zip's other texts.
#   cmake -DIN=changelog -DOUT=CHANGES.txt -P changes_text.cmake
file(STRINGS ${IN} lines)
set(text "")
set(entries "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) \\(([^)]+)\\) [^;]+; urgency=")
    set(release "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  elseif(line MATCHES "^ -- .*  [A-Za-z]+, ([0-9]+ [A-Za-z]+ [0-9]+) ")
    set(heading "${release} (${CMAKE_MATCH_1})")
    string(LENGTH "${heading}" length)
    string(REPEAT "-" ${length} underline)
    string(APPEND text "${heading}\r\n${underline}\r\n${entries}\r\n")
    set(entries "")
  elseif(NOT line STREQUAL "")
    string(APPEND entries "${line}\r\n")
  endif()
endforeach()
if(text STREQUAL "" OR NOT entries STREQUAL "")
  message(FATAL_ERROR "${IN}: no release, or entries after the last one's end")
endif()
file(WRITE ${OUT} "${text}")
