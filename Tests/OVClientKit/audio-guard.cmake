# The station audio's JACK process callback, capture worker and playback pump under the allocation guard's
# interposer and a lock probe of the program's own, on a JACK server of the test's own. The program and the
# files it tests are built without sanitizers, whose allocators cannot share a process with the
# interposer; so are the libraries below them.
if(TARGET AudioDSPRtGuard)
    include(${CMAKE_SOURCE_DIR}/cmake/OvUninstrumented.cmake)
    ov_uninstrumented_library(OVStationAudioUninstrumented
        SOURCES ${CMAKE_SOURCE_DIR}/Sources/OVClientKit/DeviceAudioEngine.cpp
                ${CMAKE_SOURCE_DIR}/Sources/OVClientKit/JackAudioBackend.cpp
        DEPS OVAudioCore OVFoundation AudioDSP PkgConfig::JACK PkgConfig::SPEEXDSP Threads::Threads)
    ov_guard_test(OVClientKitAudioGuardTests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Guard/StationAudioGuardTests.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/Guard/CallbackProbe.cpp
                ${CMAKE_SOURCE_DIR}/Tests/OVServerKit/Support/JackServer.cpp
        DEPS OVStationAudioUninstrumented ${CMAKE_DL_LIBS})
endif()
