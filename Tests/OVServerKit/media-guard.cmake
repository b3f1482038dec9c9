# The media engine's receive and mix threads under the allocation guard's interposer. The program and the
# media engine's files it tests are built without sanitizers, whose allocators cannot share a process with
# the interposer; so are the libraries below them.
if(TARGET AudioDSPRtGuard)
    include(${CMAKE_SOURCE_DIR}/cmake/OvUninstrumented.cmake)
    set(OV_MEDIA_SOURCE_DIR ${CMAKE_SOURCE_DIR}/Sources/OVServerKit/Media)
    file(GLOB OV_MEDIA_GUARD_SOURCES CONFIGURE_DEPENDS ${OV_MEDIA_SOURCE_DIR}/Media*.cpp)
    ov_uninstrumented_library(OVMediaUninstrumented
        SOURCES ${OV_MEDIA_GUARD_SOURCES} ${OV_MEDIA_SOURCE_DIR}/ConsolePairAec.cpp
        DEPS OVAudioCore OVProtocol OVFoundation AudioDSP Threads::Threads)
    ov_guard_test(OVServerKitMediaGuardTests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Support/MediaGuard/MediaEngineGuardTests.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/Support/MediaTestDevice.cpp
        DEPS OVMediaUninstrumented)
endif()
