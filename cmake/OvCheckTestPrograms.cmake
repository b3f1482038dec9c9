# The test TestPrograms (cmake -P): the test programs that this build configured against the list of those
# the project makes. A program that the list names and the build leaves out, without a reason given at
# configure time (ov_test_program_absent), fails it, and so does one the build makes that the list lacks,
# which would otherwise go unguarded. Prints each difference.
#
# Expects: OV_EXPECTED (the list: one program a line, # starts a comment) and OV_CONFIGURED (a file that
# sets OV_BUILT and OV_ABSENT, written at configure time; see cmake/OvTestPrograms.cmake).

cmake_minimum_required(VERSION 3.25)
file(STRINGS "${OV_EXPECTED}" _lines)
set(_expected)
foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "#.*" "" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line)
        list(APPEND _expected "${_line}")
    endif()
endforeach()

set(OV_BUILT)
set(OV_ABSENT)
include("${OV_CONFIGURED}")

set(_faults)
foreach(_program IN LISTS _expected)
    if(NOT _program IN_LIST OV_BUILT AND NOT _program IN_LIST OV_ABSENT)
        list(APPEND _faults "${_program} is not built: its folder no longer adds it, or a target was renamed")
    endif()
endforeach()
foreach(_program IN LISTS OV_BUILT)
    if(NOT _program IN_LIST _expected)
        list(APPEND _faults "${_program} is built but not listed in ${OV_EXPECTED}")
    endif()
endforeach()
foreach(_program IN LISTS OV_ABSENT)
    if(NOT _program IN_LIST _expected)
        list(APPEND _faults "${_program} is left out by design but not listed in ${OV_EXPECTED}")
    endif()
endforeach()

if(_faults)
    list(JOIN _faults "\n  " _faults)
    message(FATAL_ERROR "The test programs differ from the list:\n  ${_faults}")
endif()
list(LENGTH OV_BUILT _built)
list(LENGTH OV_ABSENT _absent)
message(STATUS "${_built} test programs built as listed, ${_absent} left out by design")
