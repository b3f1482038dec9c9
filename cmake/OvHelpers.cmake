# ov_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per module; headers are included as "<Module>/<File>.hpp" from Sources/.
function(ov_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# ov_test_code(<target>)
# Under the sanitizers, test code itself is compiled without optimisation: its expanded assertions spend
# most of their compile time in the optimiser, and it runs in a moment either way. The code under test keeps
# the build's optimisation, so the real-time paths run at the pace they must.
function(ov_test_code target)
    if(OV_SANITIZE)
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

# ov_gtest_suites(<target> [PREFIX <p>] [TIMEOUT <seconds>] [LABELS ...])
# One CTest test per GoogleTest suite of <target>, found when CTest starts (cmake/OvGTestSuites.cmake).
# TIMEOUT bounds a whole suite.
function(ov_gtest_suites target)
    cmake_parse_arguments(ARG "" "PREFIX;TIMEOUT" "LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 900)
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    file(GENERATE OUTPUT "${script}" CONTENT
"set(OV_SUITES_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(OV_SUITES_PREFIX [==[${ARG_PREFIX}]==])
set(OV_SUITES_TIMEOUT ${ARG_TIMEOUT})
set(OV_SUITES_LABELS [==[${ARG_LABELS}]==])
set(OV_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/OvGTestSuites.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Test files compiled together per unity source under the sanitizers; see ov_test. Six halve the test
# programs' compile time; a batch of six window tests needs about 1.8 GB, within the 2 GB the Makefile
# counts per job (eight need 1.9 GB for little more gain).
option(OV_TEST_UNITY "Compile the test programs' files in batches under the sanitizers" ON)
set(OV_TEST_UNITY_BATCH 6 CACHE STRING "Test files compiled together in one unity source under the sanitizers")

# ov_test(<name> SOURCES ... DEPS ... [TIMEOUT <seconds per suite>] [LABELS ...])
# One GoogleTest executable per module; each of its suites becomes one CTest test. Under the sanitizers the
# program is linked at a fixed address: a position-independent one spends most of its start-up applying
# millions of relocations to the sanitizers' check data, and every suite starts the program afresh.
# Under the sanitizers the test files are also compiled in batches (a unity build): each file spends about
# half its compile time reading the same headers (Qt, GoogleTest, the engine), which a batch reads once. So
# the files of one program share one translation unit per batch: helpers in their anonymous namespaces must
# not share names unless they are the same (a shared one lives in a support header), and a file must not
# leave `using namespace` or macros behind that change the meaning of the next. Files with options or
# definitions of their own (ov_network_sources) are compiled alone, as are Qt's generated files.
function(ov_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    ov_test_code(${name})
    if(OV_SANITIZE)
        target_link_options(${name} PRIVATE -no-pie)
    endif()
    if(OV_SANITIZE AND OV_TEST_UNITY)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                                 UNITY_BUILD_BATCH_SIZE ${OV_TEST_UNITY_BATCH})
        # GCC takes the files a unity source includes for headers, and a header's fixture deriving from a
        # class in an anonymous namespace is what this warning is for; in a test file it is the rule.
        target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR}/Tests)
    ov_gtest_suites(${name} TIMEOUT "${ARG_TIMEOUT}" LABELS ${ARG_LABELS})
endfunction()

# ov_benchmark(<name> SOURCES ... DEPS ...)
function(ov_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Sources)
endfunction()

# ov_network_sources(<file> ...)
# Files that instantiate Beast's WebSocket over TLS spend almost all their compile time in the optimiser:
# about six minutes and 4 GB each under the sanitizers at -O1, half that at -O0. The sanitizer build compiles
# them without optimisation; at run time they wait on sockets and OpenSSL, which keeps its own optimisation.
# Call it in the folder that adds the target (source properties are per folder).
function(ov_network_sources)
    if(OV_SANITIZE)
        set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O0)
    endif()
endfunction()
