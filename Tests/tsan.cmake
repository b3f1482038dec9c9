# The suites that `make tsan` runs under ThreadSanitizer (label "tsan"), and the one target that builds their
# programs and nothing else (ov_tsan_tests). These are the parts where threads meet: the lock-free ring between
# the audio and the media threads, the show engine's strand and the threads that post to it, the control
# server's connection threads, the media engine's registry and jitter locks, the console manager, and the
# desktop model's worker thread beside its main thread. Included by the top-level CMakeLists.txt in a
# ThreadSanitizer build only, after the test folders.

# Reports inside libraries that are not built with ThreadSanitizer, and only those, are suppressed there,
# each with its reason.
set(OV_TSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/tsan-suppressions.txt)
# A report fails the suite (the process ends with status 66); the second stack of a lock-order report
# shows where the other order was taken.
set(OV_TSAN_ENVIRONMENT "TSAN_OPTIONS=suppressions=${OV_TSAN_SUPPRESSIONS}:second_deadlock_stack=1")

add_custom_target(ov_tsan_tests)

# ov_tsan_suites(<program> [MATCH <regex>] [EXCLUDE <regex>]): the program's suites (those that match) run
# under ThreadSanitizer. A program that is not defined stops the configure: the race check must not lose a
# program in silence.
function(ov_tsan_suites program)
    cmake_parse_arguments(ARG "" "MATCH;EXCLUDE" "" ${ARGN})
    if(NOT TARGET ${program})
        message(FATAL_ERROR "Tests/tsan.cmake: test program ${program} is not defined")
    endif()
    ov_gtest_suites(${program} PREFIX "tsan." LABELS tsan TIMEOUT 1800 MATCH "${ARG_MATCH}"
                    EXCLUDE "${ARG_EXCLUDE}" ENVIRONMENT "${OV_TSAN_ENVIRONMENT}")
    add_dependencies(ov_tsan_tests ${program})
endfunction()

# The single-producer single-consumer ring, written and read from two threads.
ov_tsan_suites(AudioDSPTests MATCH "^SpscRingThreads$")
# The server library: engine, control server and connections, media engine, consoles.
ov_tsan_suites(OVServerKitTests)
# The desktop model, its worker thread and its engine calls. The station executable's own suites are left
# out: they run a separate process.
ov_tsan_suites(OrvantaMacTests EXCLUDE "^(Station|DesktopStation)$")
