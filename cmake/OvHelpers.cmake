# The sanitizer builds (AddressSanitizer with UBSan, or ThreadSanitizer) share the choices below that keep
# their compile time down: batches, unoptimised test code and WebSocket files, programs at a fixed address.
if(OV_SANITIZE OR OV_TSAN)
    set(OV_INSTRUMENTED ON)
else()
    set(OV_INSTRUMENTED OFF)
endif()

# ov_unity_batches(<target> <files per batch>)
# Compiles the target's files <files per batch> to a translation unit (a unity build). Most of a file's
# compile time goes into reading the same headers (Qt, the standard library, the engine), which a batch reads
# once. The files of a batch share one translation unit: helpers in their anonymous namespaces must not share
# names unless they are the same (a shared one lives in a header), and a file must not leave `using namespace`
# or macros behind that change the meaning of the next. Files with options or definitions of their own
# (ov_network_sources, a file with settings only it may see) are compiled alone, as are Qt's generated files.
function(ov_unity_batches target size)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${size})
    # GCC takes the files a unity source includes for headers, and a class there deriving from or holding a
    # type of its file's anonymous namespace is what this warning is for; within one file it is the rule.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# The libraries' files compiled in batches under the sanitizers (see ov_unity_batches, ov_module). A batch of
# eight needs at most 1.8 GB (the model's first), within the 2 GB the Makefile counts per job.
option(OV_LIBRARY_UNITY "Compile the libraries' files in batches under the sanitizers" ON)
set(OV_LIBRARY_UNITY_BATCH 8 CACHE STRING "Library files compiled together in one unity source under the sanitizers")

# ov_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [UNITY])
# One static library per module; headers are included as "<Module>/<File>.hpp" from Sources/. UNITY: under
# the sanitizers its files are compiled in batches (ov_unity_batches), for the modules where that pays.
function(ov_module name)
    cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    # The include check reads the modules as this function declares them (scripts/check-includes.py).
    set_property(TARGET ${name} PROPERTY OV_MODULE ON)
    if(ARG_UNITY AND OV_INSTRUMENTED AND OV_LIBRARY_UNITY)
        ov_unity_batches(${name} ${OV_LIBRARY_UNITY_BATCH})
    endif()
endfunction()

# ov_test_code(<target>)
# Under the sanitizers, test code itself is compiled without optimisation: its expanded assertions spend
# most of their compile time in the optimiser, and it runs in a moment either way. The code under test keeps
# the build's optimisation, so the real-time paths run at the pace they must.
function(ov_test_code target)
    if(OV_INSTRUMENTED)
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

# ov_gtest_suites(<target> [PREFIX <p>] [TIMEOUT <seconds>] [LABELS ...] [MATCH <regex>] [EXCLUDE <regex>]
#                 [ENVIRONMENT ...])
# One CTest test per GoogleTest suite of <target>, found when CTest starts (cmake/OvGTestSuites.cmake).
# TIMEOUT bounds a whole suite. MATCH keeps the suites whose names match it, EXCLUDE drops those that match
# it; ENVIRONMENT (NAME=value ...) is set for their processes. The tests run in the target's build folder,
# wherever this is called.
function(ov_gtest_suites target)
    cmake_parse_arguments(ARG "" "PREFIX;TIMEOUT;MATCH;EXCLUDE" "LABELS;ENVIRONMENT" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 900)
    endif()
    get_target_property(dir ${target} BINARY_DIR)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${ARG_PREFIX}${target}_suites.cmake")
    file(GENERATE OUTPUT "${script}" CONTENT
"set(OV_SUITES_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(OV_SUITES_PREFIX [==[${ARG_PREFIX}]==])
set(OV_SUITES_TIMEOUT ${ARG_TIMEOUT})
set(OV_SUITES_LABELS [==[${ARG_LABELS}]==])
set(OV_SUITES_DIR [==[${dir}]==])
set(OV_SUITES_MATCH [==[${ARG_MATCH}]==])
set(OV_SUITES_EXCLUDE [==[${ARG_EXCLUDE}]==])
set(OV_SUITES_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/OvGTestSuites.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    # Counted against Tests/TestPrograms.txt by the test TestPrograms (cmake/OvTestPrograms.cmake).
    set_property(GLOBAL APPEND PROPERTY OV_TEST_PROGRAMS ${target})
endfunction()

# Test files compiled together per unity source under the sanitizers; see ov_test. Six halve the test
# programs' compile time; a batch of six window tests needs about 1.8 GB, within the 2 GB the Makefile
# counts per job (eight need 1.9 GB for little more gain).
option(OV_TEST_UNITY "Compile the test programs' files in batches under the sanitizers" ON)
set(OV_TEST_UNITY_BATCH 6 CACHE STRING "Test files compiled together in one unity source under the sanitizers")

# ov_require_targets(<what> <target> ...)
# Stops the configure when a target is not defined in this build, naming the folder, <what> and the missing
# targets. A test folder states its needs with it rather than leaving its programs out in silence.
function(ov_require_targets what)
    set(missing)
    foreach(item IN LISTS ARGN)
        if(NOT TARGET ${item})
            list(APPEND missing ${item})
        endif()
    endforeach()
    if(missing)
        file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
        list(JOIN missing ", " missing)
        message(FATAL_ERROR "${folder}: ${what} needs ${missing}, which this build does not define "
                            "(renamed, or its folder not built?)")
    endif()
endfunction()

# ov_test_program_absent(<program> <why>)
# A test program that this build leaves out by design (it cannot run on this machine): said aloud at
# configure time, and accepted by the test TestPrograms in place of the program.
function(ov_test_program_absent program why)
    message(WARNING "${program} is not built: ${why}")
    set_property(GLOBAL APPEND PROPERTY OV_TEST_PROGRAMS_ABSENT ${program})
endfunction()

# ov_test(<name> SOURCES ... DEPS ... [TIMEOUT <seconds per suite>] [LABELS ...])
# One GoogleTest executable per module; each of its suites becomes one CTest test. Under the sanitizers the
# program is linked at a fixed address: a position-independent one spends most of its start-up applying
# millions of relocations to the sanitizers' check data, and every suite starts the program afresh.
# Under the sanitizers the test files are also compiled in batches (ov_unity_batches): each file spends about
# half its compile time reading the same headers (Qt, GoogleTest, the engine), which a batch reads once. A
# helper shared by several test files lives in a support header.
# Every DEPS item must be a target of this build: a name that is not one (a library renamed, its folder left
# out) stops the configure and is named, where target_link_libraries would take it for a system library and
# the program would fail only at link time.
function(ov_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
    ov_require_targets(${name} ${ARG_DEPS})
    add_executable(${name} ${ARG_SOURCES})
    ov_test_code(${name})
    if(OV_INSTRUMENTED)
        target_link_options(${name} PRIVATE -no-pie)
    endif()
    if(OV_INSTRUMENTED AND OV_TEST_UNITY)
        ov_unity_batches(${name} ${OV_TEST_UNITY_BATCH})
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
# Each is compiled alone, never in a batch of a unity build: its options are its own, and its memory alone is
# as much as one build job may take.
function(ov_network_sources)
    if(OV_INSTRUMENTED)
        set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O0 SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endfunction()

# ov_network_test_library(<name> <source> DEPS ...)
# A test support file that instantiates the WebSocket over TLS (so is compiled as ov_network_sources says) and
# that several programs use, as a library of its own that they link: a build compiles it once rather than in
# each program (each such file takes one to two minutes of processor time under the sanitizers). It needs no
# test framework. The first folder that calls this defines the library; a later call finds it there.
function(ov_network_test_library name source)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    if(TARGET ${name})
        return()
    endif()
    ov_network_sources(${source})
    add_library(${name} STATIC ${source})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR}/Tests)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# The tests' WebSocket client: the server tests' support and the load tools (Benchmarks/Load) link it, and a
# build without the tests has it from the load tools.
macro(ov_test_ws_client)
    ov_network_test_library(OVTestWsClient ${CMAKE_SOURCE_DIR}/Tests/OVServerKit/Support/TestWsClient.cpp
                            DEPS OVProtocol OVFoundation OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endmacro()
