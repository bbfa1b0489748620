# The Windows build's test programs: the suites whose results are exact bytes and numbers
# (curves, meshes, manipulators, animated textures, the texture generator, the package reader,
# pools, records, materials, the timeline and the numeric helpers), cross-built and run under wine,
# so that the Windows program's arithmetic is checked against the same expectations as the Linux
# one. Whole-program runs of qvplayer.exe and qvcapture.exe are driven from Linux
# (tools/test-windows.sh), as they need X tools around the program; the capture's video runs start
# ffmpeg_stand_in.exe in ffmpeg's place.
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(qv_testsupport STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/gl_fixture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/package_bytes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/run_program.cpp)
target_include_directories(qv_testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qv_testsupport PUBLIC qv_player qv_log_windows GTest::gtest)
target_compile_definitions(qv_testsupport PUBLIC QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

set(windows_tests
  engine/curve_test engine/mesh_test engine/dyntex_test engine/id_pool_test
  engine/timeline_test engine/material_test engine/manipulator_test engine/records_test
  engine/numeric_test texgen/generators_test texgen/maze_test texgen/random_test
  package/dpk_reader_test)
foreach(test ${windows_tests})
  get_filename_component(name ${test} NAME)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${test}.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/support/windows_test_main.cpp)
  target_link_libraries(${name} PRIVATE qv_testsupport)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)
endforeach()

# A console program that qvcapture.exe starts in ffmpeg's place (see the source's head).
add_executable(ffmpeg_stand_in ${CMAKE_CURRENT_SOURCE_DIR}/support/ffmpeg_stand_in.c)
