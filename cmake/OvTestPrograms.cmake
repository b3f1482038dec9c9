# After the test folders: writes down the test programs that this build configured (ov_gtest_suites records
# each; ov_test_program_absent those left out by design) and adds the test TestPrograms, which compares them
# with Tests/TestPrograms.txt (cmake/OvCheckTestPrograms.cmake), and the test of that check. GTestSuitesCheck
# holds the other half: a program that is configured but not built, or built without a test, fails.
get_property(_ov_built GLOBAL PROPERTY OV_TEST_PROGRAMS)
get_property(_ov_absent GLOBAL PROPERTY OV_TEST_PROGRAMS_ABSENT)
set(_ov_configured ${CMAKE_BINARY_DIR}/TestProgramsConfigured.cmake)
file(WRITE ${_ov_configured} "set(OV_BUILT [==[${_ov_built}]==])
set(OV_ABSENT [==[${_ov_absent}]==])
")
add_test(NAME TestPrograms
         COMMAND ${CMAKE_COMMAND} -DOV_EXPECTED=${CMAKE_SOURCE_DIR}/Tests/TestPrograms.txt
                 -DOV_CONFIGURED=${_ov_configured} -P ${CMAKE_SOURCE_DIR}/cmake/OvCheckTestPrograms.cmake)
add_test(NAME TestProgramsCheck
         COMMAND ${CMAKE_COMMAND} -DOV_CHECK=${CMAKE_SOURCE_DIR}/cmake/OvCheckTestPrograms.cmake
                 -DOV_WORK=${CMAKE_BINARY_DIR}/TestProgramsCheck
                 -P ${CMAKE_SOURCE_DIR}/Tests/TestProgramsCheckTest.cmake)
add_test(NAME GTestSuitesCheck
         COMMAND ${CMAKE_COMMAND} -DOV_SUITES_SCRIPT=${CMAKE_SOURCE_DIR}/cmake/OvGTestSuites.cmake
                 -DOV_WORK=${CMAKE_BINARY_DIR}/GTestSuitesCheck
                 -P ${CMAKE_SOURCE_DIR}/Tests/GTestSuitesCheckTest.cmake)
