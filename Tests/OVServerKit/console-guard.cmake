# The console output's JACK process callback under the allocation guard's interposer, on a JACK server of
# the test's own. The program and the console files it tests are built without sanitizers, whose
# allocators cannot share a process with the interposer; so are the libraries below them.
if(TARGET AudioDSPRtGuard)
    include(${CMAKE_SOURCE_DIR}/cmake/OvUninstrumented.cmake)
    set(OV_CONSOLE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/Sources/OVServerKit/Media)
    ov_uninstrumented_library(OVConsoleOutputUninstrumented
        SOURCES ${OV_CONSOLE_SOURCE_DIR}/ConsoleOutput.cpp
        DEPS OVAudioCore OVFoundation AudioDSP PkgConfig::JACK Threads::Threads)
    ov_guard_test(OVServerKitConsoleGuardTests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Support/JackGuard/ConsoleOutputGuardTests.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/Support/JackServer.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/Support/JackFakeDevice.cpp
        DEPS OVConsoleOutputUninstrumented)
endif()
