# Extra test programs of the kernels.

# The allocation guard with its interposing allocator. The interposer replaces malloc, which
# AddressSanitizer and ThreadSanitizer replace too, so this program and the copy of the kernels it links
# are built without sanitizers whatever the build's options (see Sources/AudioDSP/rtguard.cmake).
add_executable(AudioDSPGuardTests ${CMAKE_CURRENT_SOURCE_DIR}/rtguard_alloc_tests.cpp)
target_link_libraries(AudioDSPGuardTests
    PRIVATE AudioDSPRtGuard AudioDSPUninstrumented Threads::Threads GTest::gtest GTest::gtest_main)
target_include_directories(AudioDSPGuardTests PRIVATE ${CMAKE_SOURCE_DIR}/Sources)
ov_without_sanitizers(AudioDSPGuardTests)
gtest_discover_tests(AudioDSPGuardTests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS rtguard)

# The ring's two-thread test once more under the label "tsan", for the ThreadSanitizer build (make tsan).
add_test(NAME AudioDSP.SpscRingThreads.tsan COMMAND AudioDSPTests --gtest_filter=SpscRingThreads.*)
set_tests_properties(AudioDSP.SpscRingThreads.tsan PROPERTIES LABELS tsan TIMEOUT 600)
