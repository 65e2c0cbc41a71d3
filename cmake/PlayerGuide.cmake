# Makes the player's guide of the release zip, korvalin/README.txt, from
# docs/player-guide.md: plain text for Notepad, with CRLF line ends and the
# version in its title. The guide is written so that its Markdown reads as
# plain text already; this only turns the headings into underlined titles and
# drops the backquotes of code spans.
#
#   cmake -DIN=docs/player-guide.md -DOUT=README.txt -DVERSION=1.2.3 -P PlayerGuide.cmake
#
# The text is handled whole, never as a CMake list, so that a backslash or a
# semicolon at the end of a line stays as it is.
file(READ ${IN} text)
string(REPLACE "\r" "" text "${text}")
string(REPLACE "`" "" text "${text}")
string(REGEX MATCHALL "(^|\n)#+ [^\n]*" headings "${text}")
set(first TRUE)
foreach(heading IN LISTS headings)
  string(REGEX REPLACE "^\n?#+ " "" title "${heading}")
  set(rule "-")
  if(first)
    # The guide's title names the version, as the log's banner does.
    string(REPLACE "korvalin " "korvalin ${VERSION} " title "${title}")
    set(rule "=")
    set(first FALSE)
  endif()
  string(LENGTH "${title}" length)
  string(REPEAT "${rule}" ${length} underline)
  set(lead "")
  if(heading MATCHES "^\n")
    set(lead "\n")
  endif()
  string(REPLACE "${heading}" "${lead}${title}\n${underline}" text "${text}")
endforeach()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
