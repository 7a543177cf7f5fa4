# Renders a manual page to plain text and makes a Windows readme of it:
#   cmake -DMANDOC=mandoc -DPAGE=przekod.1 -DENCODING=ascii|utf8
#         -DPART=packaging/README-Windows.txt -DVERSION=1.0.0
#         -DTEXT=out/przekod.1.txt -DREADME=out/README.txt
#         -P windows_readme.cmake
# TEXT is the page as `man` shows it, without the bold and underline that
# a terminal draws by overstriking; README is PART with its @MANUAL@ line
# replaced by that text and @VERSION@ by VERSION, in CR LF line ends, as
# Notepad wants them. The UTF-8 one starts with a byte order mark, by which
# Notepad (Windows 7 too) tells it from the ANSI code page; the ASCII one
# must hold nothing else, so that every code page shows it right.
cmake_minimum_required(VERSION 3.22)
foreach(var MANDOC PAGE ENCODING PART VERSION TEXT README)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_readme.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${MANDOC}" -man -T ${ENCODING} "${PAGE}"
  OUTPUT_VARIABLE page RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR page STREQUAL "")
  message(FATAL_ERROR "mandoc could not render ${PAGE}: ${errors}")
endif()

# Overstrikes: bold is "X\bX", underline "_\bX", and in ASCII a letter
# with an accent "'\bC": what comes before each backspace goes with it, a
# whole character (in UTF-8 a leading byte and its continuation bytes).
string(ASCII 8 backspace)
set(continuation "")
foreach(byte RANGE 128 191)
  string(ASCII ${byte} char)
  string(APPEND continuation "${char}")
endforeach()
string(REGEX REPLACE
  "[^${continuation}${backspace}][${continuation}]*${backspace}" ""
  page "${page}")
if(page MATCHES "${backspace}")
  message(FATAL_ERROR "${PAGE}: an overstrike is left in its text")
endif()
# The page's running head and foot: the readme has a title of its own.
string(REGEX REPLACE "^PRZEKOD\\(1\\)[^\n]*\n\n?" "" page "${page}")
string(REGEX REPLACE "\n*[^\n]*PRZEKOD\\(1\\)\n*$" "\n" page "${page}")
if(ENCODING STREQUAL "ascii" AND page MATCHES "[^\t\n -~]")
  message(FATAL_ERROR "${PAGE}: its ASCII text holds another character")
endif()
get_filename_component(dir "${TEXT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${TEXT}" "${page}")

file(READ "${PART}" readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
if(NOT readme MATCHES "\n@MANUAL@\n")
  message(FATAL_ERROR "${PART} has no line @MANUAL@")
endif()
string(REPLACE "\n@MANUAL@\n" "\n${page}" readme "${readme}")
string(REPLACE "@VERSION@" "${VERSION}" readme "${readme}")
string(REGEX REPLACE "\n\n+$" "\n" readme "${readme}")
string(REPLACE "\n" "\r\n" readme "${readme}")
if(ENCODING STREQUAL "utf8")
  string(ASCII 239 187 191 bom)
  set(readme "${bom}${readme}")
endif()
file(WRITE "${README}" "${readme}")
