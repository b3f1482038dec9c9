# The check behind the test TestPrograms (cmake -P), on planted lists: a program listed but not built, one
# built but not listed, and one left out by design but not listed each fail it and are named; a program left
# out by design passes, and so do comments and blank lines in the list.
#
# Expects: OV_CHECK (cmake/OvCheckTestPrograms.cmake) and OV_WORK (a scratch folder).

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OV_WORK}")
file(MAKE_DIRECTORY "${OV_WORK}")
set(_failures 0)
set(_cases 0)

# _case(<name> PASS | FAIL <the program the failure must name>  LIST <line> ...  BUILT ...  ABSENT ...)
function(_case name)
    cmake_parse_arguments(ARG "PASS" "FAIL" "LIST;BUILT;ABSENT" ${ARGN})
    math(EXPR n "${_cases} + 1")
    set(_cases ${n} PARENT_SCOPE)
    list(JOIN ARG_LIST "\n" list)
    file(WRITE "${OV_WORK}/list${n}.txt" "${list}\n")
    file(WRITE "${OV_WORK}/configured${n}.cmake"
         "set(OV_BUILT [==[${ARG_BUILT}]==])\nset(OV_ABSENT [==[${ARG_ABSENT}]==])\n")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" "-DOV_EXPECTED=${OV_WORK}/list${n}.txt"
                "-DOV_CONFIGURED=${OV_WORK}/configured${n}.cmake" -P "${OV_CHECK}"
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(fault "")
    if(ARG_PASS AND NOT result EQUAL 0)
        set(fault "the check refuses it")
    elseif(ARG_FAIL AND result EQUAL 0)
        set(fault "the check passes it")
    elseif(ARG_FAIL AND NOT out MATCHES "${ARG_FAIL} is ")
        set(fault "the check does not name ${ARG_FAIL}")
    endif()
    if(fault)
        message("FAIL: ${name}: ${fault}:\n${out}")
        math(EXPR failures "${_failures} + 1")
        set(_failures ${failures} PARENT_SCOPE)
    endif()
endfunction()

_case("all built" PASS LIST ATests BTests BUILT ATests BTests)
_case("comments and blank lines" PASS LIST "# the list" "" "ATests   # a note" "  BTests" BUILT ATests BTests)
_case("left out by design" PASS LIST ATests BTests BUILT ATests ABSENT BTests)
_case("listed, not built" FAIL BTests LIST ATests BTests CTests BUILT ATests CTests)
_case("nothing built" FAIL ATests LIST ATests)
_case("built, not listed" FAIL BTests LIST ATests BUILT ATests BTests)
_case("left out by design, not listed" FAIL BTests LIST ATests BUILT ATests ABSENT BTests)
_case("listed only in a comment" FAIL BTests LIST ATests "# BTests" BUILT ATests BTests)

file(REMOVE_RECURSE "${OV_WORK}")
if(_failures)
    message(FATAL_ERROR "${_failures} of ${_cases} cases failed")
endif()
message(STATUS "${_cases} cases passed")
