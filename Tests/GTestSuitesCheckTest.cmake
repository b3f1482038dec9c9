# The way CTest turns a test program into tests (cmake/OvGTestSuites.cmake), on stand-in programs: a program
# that lists suites gives one passing test per suite; one not built, one whose listing fails and one that
# lists no test at all each give one test that fails and names the program, so none passes in silence.
#
# Expects: OV_SUITES_SCRIPT (cmake/OvGTestSuites.cmake) and OV_WORK (a scratch folder).

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OV_WORK}")
file(MAKE_DIRECTORY "${OV_WORK}")
set(_failures 0)
set(_cases 0)

# _case(<name> LISTING <text> | EXIT <code> | MISSING  TESTS <test> ...  PASS | FAIL)
# The stand-in program prints <text> for --gtest_list_tests (or exits with <code>) and passes any filter.
function(_case name)
    cmake_parse_arguments(ARG "MISSING;PASS;FAIL" "LISTING;EXIT" "TESTS" ${ARGN})
    math(EXPR n "${_cases} + 1")
    set(_cases ${n} PARENT_SCOPE)
    set(dir "${OV_WORK}/case${n}")
    set(program "${dir}/ProbeTests")
    file(MAKE_DIRECTORY "${dir}")
    if(NOT ARG_MISSING)
        if(NOT DEFINED ARG_EXIT)
            set(ARG_EXIT 0)
        endif()
        file(WRITE "${program}"
             "#!/bin/sh\n[ \"$1\" = --gtest_list_tests ] && printf '%s' '${ARG_LISTING}'\nexit ${ARG_EXIT}\n")
        file(CHMOD "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    endif()
    file(WRITE "${dir}/CTestTestfile.cmake" "set(OV_SUITES_PROGRAM [==[${program}]==])
set(OV_SUITES_PREFIX \"\")
set(OV_SUITES_TIMEOUT 60)
set(OV_SUITES_LABELS \"\")
set(OV_SUITES_DIR [==[${dir}]==])
include([==[${OV_SUITES_SCRIPT}]==])
")
    execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" -N WORKING_DIRECTORY "${dir}"
                    OUTPUT_VARIABLE listed ERROR_VARIABLE listed)
    string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" found "${listed}")
    list(TRANSFORM found REPLACE "Test +#[0-9]+: " "")
    execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" WORKING_DIRECTORY "${dir}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(fault "")
    if(NOT found STREQUAL ARG_TESTS)
        set(fault "the tests are [${found}], not [${ARG_TESTS}]")
    elseif(ARG_PASS AND NOT result EQUAL 0)
        set(fault "the tests fail")
    elseif(ARG_FAIL AND result EQUAL 0)
        set(fault "the tests pass")
    endif()
    if(fault)
        message("FAIL: ${name}: ${fault}:\n${listed}\n${out}")
        math(EXPR failures "${_failures} + 1")
        set(_failures ${failures} PARENT_SCOPE)
    endif()
endfunction()

_case("suites listed" LISTING "Alpha.\n  one\n  two\nBeta.  # TypeParam = int\n  three\n"
      TESTS Alpha Beta PASS)
_case("not built" MISSING TESTS ProbeTests.NOT_BUILT FAIL)
_case("listing fails" EXIT 3 TESTS ProbeTests.LISTING FAIL)
_case("no test in the program" LISTING "" TESTS ProbeTests.NO_TESTS FAIL)

file(REMOVE_RECURSE "${OV_WORK}")
if(_failures)
    message(FATAL_ERROR "${_failures} of ${_cases} cases failed")
endif()
message(STATUS "${_cases} cases passed")
