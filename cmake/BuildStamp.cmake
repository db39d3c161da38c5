# The build stamp: the build's version, "yyyy-MM-dd hh:mm:ss", compared as text with the stamps of
# the published builds, so every release needs a stamp of its own, later than the one before.
# tk_build_stamp(OUT): TK_BUILD_STAMP when given; otherwise the time of configuring, except for a
# Debug build, which keeps a fixed stamp so that tests and demos know it. A given stamp is checked.
# Script mode checks one stamp: cmake -DSTAMP="2023-04-08 09:46:56" -P cmake/BuildStamp.cmake; without
# STAMP it prints the fixed stamp (the scripts' one source of it: tools/common.sh).

# Older than any real build, so a demo build is always the one an upgrade replaces.
set(TK_FIXED_BUILD_STAMP "2023-04-08 09:46:56")

function(tk_check_build_stamp stamp)
  set(digit "[0-9]")
  if(NOT stamp MATCHES
     "^(${digit}${digit}${digit}${digit})-(${digit}${digit})-(${digit}${digit}) (${digit}${digit}):(${digit}${digit}):(${digit}${digit})$")
    message(FATAL_ERROR "TK_BUILD_STAMP \"${stamp}\" is not of the form \"yyyy-MM-dd hh:mm:ss\" (19 characters)")
  endif()
  # Leading zeros dropped: math() must not read them as octal.
  set(values ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} ${CMAKE_MATCH_6})
  foreach(part IN ITEMS year month day hour minute second)
    list(POP_FRONT values value)
    string(REGEX REPLACE "^0+" "" ${part} "${value}")
    if("${${part}}" STREQUAL "")
      set(${part} 0)
    endif()
  endforeach()
  set(days_in_month 31 28 31 30 31 30 31 31 30 31 30 31)
  math(EXPR by4 "${year} % 4")
  math(EXPR by100 "${year} % 100")
  math(EXPR by400 "${year} % 400")
  set(leap FALSE)
  if(by4 EQUAL 0 AND (NOT by100 EQUAL 0 OR by400 EQUAL 0))
    set(leap TRUE)
  endif()
  if(month GREATER_EQUAL 1 AND month LESS_EQUAL 12)
    math(EXPR month_index "${month} - 1")
    list(GET days_in_month ${month_index} last_day)
    if(month EQUAL 2 AND leap)
      set(last_day 29)
    endif()
  else()
    set(last_day 0)
  endif()
  if(year LESS 1 OR month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER last_day OR hour GREATER 23
     OR minute GREATER 59 OR second GREATER 59)
    message(FATAL_ERROR "TK_BUILD_STAMP \"${stamp}\" is not a valid date and time")
  endif()
endfunction()

function(tk_build_stamp out)
  if(NOT TK_BUILD_STAMP STREQUAL "")
    set(stamp "${TK_BUILD_STAMP}")
  elseif(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(stamp "${TK_FIXED_BUILD_STAMP}")
  else()
    string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S")
  endif()
  tk_check_build_stamp("${stamp}")
  set(${out} "${stamp}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED STAMP)
  tk_check_build_stamp("${STAMP}")
  message(STATUS "build stamp ${STAMP}")
elseif(CMAKE_SCRIPT_MODE_FILE)
  # On standard output, alone (message() writes to standard error).
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${TK_FIXED_BUILD_STAMP}")
endif()
