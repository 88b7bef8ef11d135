# dv_library(NAME SOURCES ... DEPS ... [PCH family] [UNITY n]): one static
# library per package folder. Headers are included from the repository root
# ("base/context.h"). PCH names a precompiled schema family (DvPch.cmake);
# UNITY the number of files compiled together (DvUnity.cmake).
function(dv_library name)
  cmake_parse_arguments(ARG "" "PCH;UNITY" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  dv_finish_target(${name} "${ARG_UNITY}")
  dv_use_pch(${name} "${ARG_PCH}")
endfunction()

# dv_test(NAME SOURCES ... DEPS ... [LABELS ...] [PCH family] [UNITY n]): a
# GoogleTest binary registered with CTest, one test case per CTest entry;
# without a schema family it reuses the test programs' precompiled header.
function(dv_test name)
  if(NOT DV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;PCH;UNITY" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_PCH)
    set(ARG_PCH testes)
  endif()
  dv_finish_target(${name} "${ARG_UNITY}")
  dv_use_pch(${name} "${ARG_PCH}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# dv_bench(NAME SOURCES ... DEPS ...): a Google Benchmark binary (not run by CTest).
function(dv_bench name)
  if(NOT DV_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
