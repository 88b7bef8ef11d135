# dv_library(NAME [CLOUD] SOURCES ... DEPS ... [PCH family] [UNITY n]): one
# static library per package folder. Headers are included from the repository
# root ("base/context.h"). CLOUD marks a library only the cloud edition runs:
# the terminal program must not link it (TreeChecks.TerminalLinks). PCH names
# a precompiled schema family (DvPch.cmake), NONE for a library whose own
# flags would refuse any of them; UNITY the number of files compiled together
# (DvUnity.cmake).
function(dv_library name)
  cmake_parse_arguments(ARG "CLOUD" "PCH;UNITY" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_CLOUD)
    set_target_properties(${name} PROPERTIES DV_CLOUD TRUE)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  dv_finish_target(${name} "${ARG_UNITY}")
  if(NOT ARG_PCH)
    set(ARG_PCH comum)
  endif()
  dv_use_pch(${name} "${ARG_PCH}")
endfunction()

# _dv_add_files(TARGET VISIBILITY SOURCES DEPS OUT): adds SOURCES, named from
# the calling folder, to a target made elsewhere, links DEPS with VISIBILITY,
# and sets OUT to the files' absolute paths.
function(_dv_add_files target visibility sources deps out)
  set(files "")
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
      OUTPUT_VARIABLE path)
    list(APPEND files ${path})
  endforeach()
  target_sources(${target} PRIVATE ${files})
  target_link_libraries(${target} ${visibility} ${deps})
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# dv_library_part(LIBRARY SOURCES ... DEPS ...): a small package folder whose
# files compile into an existing library (its batches, its archive) instead of
# a library of its own; DEPS are linked to that library.
function(dv_library_part library)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _dv_add_files(${library} PUBLIC "${ARG_SOURCES}" "${ARG_DEPS}" files)
endfunction()

# dv_crud_server(NAME SOURCES ... DEPS ...): a stored entity's CRUD server,
# crud::NewTypedServer over its schema. Each is a few lines whose compile is
# mostly the CRUD engine's templates and headers, so every server compiles in
# the batches of one library, dv_crud_servers; NAME links it. DEPS names the
# schema libraries the server needs (the CRUD engine comes with it).
function(dv_crud_server name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET dv_crud_servers)
    dv_library(dv_crud_servers DEPS dv_crud)
  endif()
  _dv_add_files(dv_crud_servers PUBLIC "${ARG_SOURCES}" "${ARG_DEPS}" files)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE dv_crud_servers)
endfunction()

# Test programs: one GoogleTest program per area, `<area>_tests`, instead of
# one per package: fewer links and header parses, bigger batches. ctest lists
# each GoogleTest suite as one entry of its own name that runs the suite's
# cases in one process, whatever program holds it; the end-to-end program's
# cases (label e2e), which start the programs they test and run for seconds
# each, stay one entry per case (Suite.Case), so that they spread over the
# cores. The area of a package is found by its folder here (the
# longest prefix wins); a folder not listed belongs to "framework".
set(DV_TEST_AREAS
  tests e2e
  apps/pdv pdv
  apps/posto pdv
  apps/sync sync
  tools/fakecloud sync
  apps/dfe fiscal
  apps/dfe/dfecomponent/sefaz sefaz  # against the stand-in tax authority (label sefaz)
  integrations/dfe fiscal
  apps/estoque estoque
  apps/financeiro financeiro
  apps/vendas vendas
  apps/servico vendas
  apps/person vendas
  apps/config vendas
  apps/audit vendas
  apps/grupousuario vendas
  apps/approval vendas
  apps/filter vendas
  apps/app api
  apps/eventbus api
  api api
  grpc api
  pb schemas)

function(_dv_test_area dir out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  set(best "")
  set(area framework)
  set(pairs ${DV_TEST_AREAS})
  while(pairs)
    list(POP_FRONT pairs prefix name)
    string(LENGTH "${best}" best_len)
    string(LENGTH "${prefix}" len)
    if((rel STREQUAL prefix OR rel MATCHES "^${prefix}/") AND len GREATER best_len)
      set(best ${prefix})
      set(area ${name})
    endif()
  endwhile()
  set(${out} ${area} PARENT_SCOPE)
endfunction()

# The programs are made here, in the top-level directory, where their cases
# are registered once every package has added its files.
#
# DV_TEST_PROGRAM_FLAGS are added, after the build type's flags, to the files
# of code that only tests run: the test programs (cases, fixtures,
# stand-ins), their support library, the cloud services' test host and the
# benchmarks' own files (dv_test_code). ./test.sh builds them at
# -Og: the libraries and programs under test keep the flags users get, and
# these files, a third of that build's CPU at -O3, compile in half the time.
set(DV_TEST_PROGRAM_FLAGS "" CACHE STRING "Flags added to the files of test-only code")
separate_arguments(DV_TEST_PROGRAM_OPTIONS UNIX_COMMAND "${DV_TEST_PROGRAM_FLAGS}")
function(dv_test_code target)
  target_compile_options(${target} PRIVATE ${DV_TEST_PROGRAM_OPTIONS})
endfunction()
if(DV_BUILD_TESTS)
  set(pairs ${DV_TEST_AREAS} - framework)
  set(DV_TEST_AREA_NAMES "")
  while(pairs)
    list(POP_FRONT pairs prefix area)
    list(APPEND DV_TEST_AREA_NAMES ${area})
  endwhile()
  list(REMOVE_DUPLICATES DV_TEST_AREA_NAMES)
  foreach(area IN LISTS DV_TEST_AREA_NAMES)
    set(program ${area}_tests)
    add_executable(${program})
    target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    dv_test_code(${program})
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      DV_TEST_TIMEOUT 300 DV_TEST_LABELS "" DV_TEST_GROUPS ""
      DV_UNITY_BATCH ${DV_UNITY_TEST_BATCH}
      DV_FINISH_REGISTERED TRUE)
    # (A deferred call reads its variables when it runs: write the name in.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _dv_finish_test_program [[${program}]])")
  endforeach()
endif()

# dv_test_program(NAME OUT): the program that holds the test files added
# under NAME (NAME itself for any other target).
function(dv_test_program name out)
  set(program ${name})
  if(TARGET ${name})
    get_target_property(p ${name} DV_TEST_PROGRAM)
    if(p)
      set(program ${p})
    endif()
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# dv_test(NAME SOURCES ... DEPS ... [LABELS ...] [PCH family] [UNITY n]
# [TIMEOUT s]): a package's test files, compiled into the test program of
# its area (batched with the other packages' files; UNITY 1 keeps them apart). NAME is a build target
# that builds that program; dv_link_schemas and dv_embed_folder accept it.
# The program reuses the schema family most of its files ask for (PCH), or
# the test programs' precompiled header when none asks for one.
function(dv_test name)
  if(NOT DV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;PCH;UNITY" "SOURCES;DEPS;LABELS" ${ARGN})
  _dv_test_area(${CMAKE_CURRENT_SOURCE_DIR} area)
  set(program ${area}_tests)
  if(NOT TARGET ${program})
    message(FATAL_ERROR "${name}: no test program ${program} (DV_TEST_AREAS)")
  endif()
  _dv_add_files(${program} PRIVATE "${ARG_SOURCES}" "${ARG_DEPS}" files)
  if(NOT ARG_PCH)
    set(ARG_PCH testes)
  endif()
  if(NOT ARG_UNITY)
    set(ARG_UNITY ${DV_UNITY_BATCH})
  endif()
  set_property(TARGET ${program} APPEND PROPERTY DV_TEST_GROUPS ${name})
  set_target_properties(${program} PROPERTIES DV_UNITY_GROUP_${name} "${files}"
    DV_UNITY_BATCH_${name} ${ARG_UNITY} DV_PCH_ASKED_${name} ${ARG_PCH})
  if(ARG_TIMEOUT)
    get_target_property(timeout ${program} DV_TEST_TIMEOUT)
    if(ARG_TIMEOUT GREATER timeout)
      set_target_properties(${program} PROPERTIES DV_TEST_TIMEOUT ${ARG_TIMEOUT})
    endif()
  endif()
  if(ARG_LABELS)
    set_property(TARGET ${program} APPEND PROPERTY DV_TEST_LABELS ${ARG_LABELS})
  endif()
  add_custom_target(${name})
  add_dependencies(${name} ${program})
  set_target_properties(${name} PROPERTIES DV_TEST_PROGRAM ${program})
endfunction()

# Chooses the program's precompiled header, batches its files and registers
# its cases with ctest.
function(_dv_finish_test_program program)
  get_target_property(groups ${program} DV_TEST_GROUPS)
  if(NOT groups)
    message(FATAL_ERROR "${program} holds no tests: drop its area from DV_TEST_AREAS")
  endif()
  set(best testes)
  set(best_count 0)
  foreach(group IN LISTS groups)
    get_target_property(family ${program} DV_PCH_ASKED_${group})
    get_target_property(files ${program} DV_UNITY_GROUP_${group})
    list(LENGTH files n)
    if(NOT family STREQUAL "testes")
      if(NOT DEFINED count_${family})
        set(count_${family} 0)
      endif()
      math(EXPR count_${family} "${count_${family}} + ${n}")
      if(count_${family} GREATER best_count)
        set(best ${family})
        set(best_count ${count_${family}})
      endif()
    endif()
  endforeach()
  dv_use_pch(${program} ${best})
  _dv_finish_target(${program})
  get_target_property(timeout ${program} DV_TEST_TIMEOUT)
  get_target_property(labels ${program} DV_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  if("e2e" IN_LIST labels)
    include(GoogleTest)
    gtest_discover_tests(${program}
      PROPERTIES TIMEOUT ${timeout} LABELS "${labels}"
      DISCOVERY_TIMEOUT 60)
  else()
    _dv_add_suite_tests(${program} ${timeout} "${labels}")
  endif()
endfunction()

# Registers a test program's suites with ctest, one entry each
# (DvSuiteTests.cmake, run once the program is linked).
set(DV_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/DvSuiteTests.cmake)
function(_dv_add_suite_tests program timeout labels)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake)
  string(REPLACE ";" "," label_arg "${labels}")
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${program}> -D OUT=${ctest_file}
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -D TIMEOUT=${timeout} -D LABELS=${label_arg}
            -P ${DV_SUITE_TESTS_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test(${program}_NOT_BUILT ${program}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# dv_bench(NAME SOURCES ... DEPS ... [PG]): a Google Benchmark binary. Its
# figures are taken by hand (bench/README.md); in a tree with tests, ctest
# runs it once as BenchSmoke.NAME on a small sample of its data
# (bench/smoke.h), so that one that no longer starts or answers fails the
# suite. PG: it needs the test PostgreSQL of scripts/test-services.sh.
function(dv_bench name)
  if(NOT DV_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "PG" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  dv_test_code(${name})
  if(DV_BUILD_TESTS)
    set(servicos "")
    if(ARG_PG)
      set(servicos pg)
    endif()
    add_test(NAME BenchSmoke.${name}
      COMMAND ${PROJECT_SOURCE_DIR}/bench/smoke.sh $<TARGET_FILE:${name}>
              ${CMAKE_CURRENT_BINARY_DIR}/smoke/${name} ${servicos})
    # A benchmark that cannot do its work says so with SkipWithError and
    # still ends with status 0.
    set_tests_properties(BenchSmoke.${name} PROPERTIES
      FAIL_REGULAR_EXPRESSION "ERROR OCCURRED" SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS bench)
  endif()
endfunction()
