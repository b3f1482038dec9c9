# The real-time allocation guard's interposing allocator, for the programs that want allocations on
# real-time threads reported: link AudioDSPRtGuard together with AudioDSPUninstrumented and call
# ov_without_sanitizers(<program>). The interposer replaces malloc and its family in the program, so it
# cannot share a process with the allocators of AddressSanitizer or ThreadSanitizer; such programs are
# built without sanitizers, and so is the copy of the kernels they link.

# Drops the sanitizer flags that the top-level options put on every target.
function(ov_without_sanitizers target)
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
        get_target_property(options ${target} ${property})
        if(options)
            list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
            set_property(TARGET ${target} PROPERTY ${property} ${options})
        endif()
    endforeach()
endfunction()

add_library(AudioDSPRtGuard OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/rtguard_interposer.c)
target_include_directories(AudioDSPRtGuard PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
# The compiler must not turn the forwarding bodies back into calls of the functions being defined.
target_compile_options(AudioDSPRtGuard PRIVATE -fno-builtin)
ov_without_sanitizers(AudioDSPRtGuard)

if(OV_SANITIZE OR OV_TSAN)
    add_library(AudioDSPUninstrumented STATIC ${AUDIODSP_SOURCES})
    target_include_directories(AudioDSPUninstrumented PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(AudioDSPUninstrumented PRIVATE m)
    ov_without_sanitizers(AudioDSPUninstrumented)
    ov_exact_float(AudioDSPUninstrumented)
else()
    add_library(AudioDSPUninstrumented ALIAS AudioDSP)
endif()

# ov_guard_test(<name> SOURCES ... DEPS ...): a GoogleTest program run under the interposer (label
# "rtguard"); DEPS are the sanitizer-free libraries it tests.
function(ov_guard_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name}
        PRIVATE AudioDSPRtGuard ${ARG_DEPS} Threads::Threads GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR}/Tests)
    ov_without_sanitizers(${name})
    ov_gtest_suites(${name} LABELS rtguard)
endfunction()
