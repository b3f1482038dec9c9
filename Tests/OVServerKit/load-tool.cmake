# The load tool's own logic: when its devices talk, and what it reads without decoding.
set(OV_LOAD_TOOL_DIR ${CMAKE_SOURCE_DIR}/Benchmarks/Load)
ov_test(OVLoadToolTests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LoadTool/TalkScheduleTests.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/LoadTool/LoadClientTests.cpp
            ${OV_LOAD_TOOL_DIR}/TalkSchedule.cpp ${OV_LOAD_TOOL_DIR}/LoadClient.cpp
    DEPS OVServerKitTestSupport)
target_include_directories(OVLoadToolTests PRIVATE ${OV_LOAD_TOOL_DIR})
