# Read by CTest when it starts (see ov_gtest_suites in OvHelpers.cmake): lists the test program's suites and
# adds one CTest test per suite, run as --gtest_filter=<suite>.*. Every test program process pays the
# sanitizers' start-up and leak scan, about a second under AddressSanitizer for the larger programs; one
# process per suite rather than per case spares most of that while keeping the failures apart by suite.
#
# Expects: OV_SUITES_PROGRAM, OV_SUITES_PREFIX, OV_SUITES_TIMEOUT, OV_SUITES_LABELS, OV_SUITES_DIR,
# OV_SUITES_MATCH (a regular expression the suites' names must match; empty: every suite), OV_SUITES_EXCLUDE
# (one they must not match; empty: none is left out) and OV_SUITES_ENVIRONMENT (NAME=value settings for the suites' processes, or empty).

function(_ov_add_suite name)
    add_test("${name}" "${OV_SUITES_PROGRAM}" ${ARGN})
    set_tests_properties("${name}" PROPERTIES
        TIMEOUT "${OV_SUITES_TIMEOUT}"
        LABELS "${OV_SUITES_LABELS}"
        WORKING_DIRECTORY "${OV_SUITES_DIR}")
    if(OV_SUITES_ENVIRONMENT)
        set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${OV_SUITES_ENVIRONMENT}")
    endif()
endfunction()

get_filename_component(_ov_program_name "${OV_SUITES_PROGRAM}" NAME)
if(NOT EXISTS "${OV_SUITES_PROGRAM}")
    # Not built: one test that fails and says so, rather than a suite that silently disappears.
    _ov_add_suite("${OV_SUITES_PREFIX}${_ov_program_name}.NOT_BUILT")
    return()
endif()

execute_process(COMMAND "${OV_SUITES_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${OV_SUITES_DIR}"
    OUTPUT_VARIABLE _ov_listing
    ERROR_VARIABLE _ov_listing_errors
    RESULT_VARIABLE _ov_listing_result
    TIMEOUT 120)
if(NOT _ov_listing_result EQUAL 0)
    message(WARNING "${_ov_program_name} --gtest_list_tests failed (${_ov_listing_result}): ${_ov_listing_errors}")
    # The listing's own failure stays visible as a failing test.
    _ov_add_suite("${OV_SUITES_PREFIX}${_ov_program_name}.LISTING" --gtest_list_tests)
    return()
endif()

# Suite lines start in the first column and end with a full stop, optionally followed by a comment
# ("Typed/Suite.  # TypeParam = int"); the cases under them are indented.
string(REPLACE ";" "\\;" _ov_listing "${_ov_listing}")
string(REPLACE "\n" ";" _ov_lines "${_ov_listing}")
set(_ov_suites)
foreach(_ov_line IN LISTS _ov_lines)
    if(_ov_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(_ov_suite "${CMAKE_MATCH_1}")
        if((NOT OV_SUITES_MATCH OR _ov_suite MATCHES "${OV_SUITES_MATCH}")
           AND NOT (OV_SUITES_EXCLUDE AND _ov_suite MATCHES "${OV_SUITES_EXCLUDE}"))
            list(APPEND _ov_suites "${_ov_suite}")
        endif()
    endif()
endforeach()
list(REMOVE_DUPLICATES _ov_suites)
if((OV_SUITES_MATCH OR OV_SUITES_EXCLUDE) AND NOT _ov_suites)
    # A selection that no longer selects anything (suites renamed) fails rather than passing empty.
    _ov_add_suite("${OV_SUITES_PREFIX}${_ov_program_name}.NO_SUITE_MATCHES" --gtest_filter=-*)
    set_tests_properties("${OV_SUITES_PREFIX}${_ov_program_name}.NO_SUITE_MATCHES" PROPERTIES WILL_FAIL ON)
    return()
endif()
if(NOT _ov_suites)
    # Built but holding no test (its test files no longer match the pattern, say): one test that fails and
    # says so, rather than a program that passes by running nothing. It asks the listing for a suite.
    _ov_add_suite("${OV_SUITES_PREFIX}${_ov_program_name}.NO_TESTS" --gtest_list_tests)
    set_tests_properties("${OV_SUITES_PREFIX}${_ov_program_name}.NO_TESTS" PROPERTIES
        PASS_REGULAR_EXPRESSION "(^|\n)[^ #\n][^ \n]*\\.")
    return()
endif()
foreach(_ov_suite IN LISTS _ov_suites)
    _ov_add_suite("${OV_SUITES_PREFIX}${_ov_suite}" "--gtest_filter=${_ov_suite}.*")
endforeach()
