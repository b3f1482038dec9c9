# Extra test programs of the kernels.

# The allocation guard with its interposing allocator. The interposer replaces malloc, which
# AddressSanitizer and ThreadSanitizer replace too, so this program and the copy of the kernels it links
# are built without sanitizers whatever the build's options (see Sources/AudioDSP/rtguard.cmake).
ov_guard_test(AudioDSPGuardTests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtguard_alloc_tests.cpp
    DEPS AudioDSPUninstrumented)
