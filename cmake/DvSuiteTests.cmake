# Run after a test program is linked (cmake -P): writes OUT, the ctest file
# that gives each GoogleTest suite of PROGRAM one entry, named after the
# suite, that runs the suite's cases in one process. A process of a test
# program costs about 60 ms before its first case (loading some hundred
# libraries and their relocations); one per case was a third of the suite's
# CPU.
#
#   -D PROGRAM=<file> -D OUT=<file> -D WORKDIR=<folder> -D TIMEOUT=<s>
#   -D LABELS=<label,label,...>
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests: ${status}\n${listing}${errors}")
endif()

# A suite's line: its name and a dot, and for a typed suite a comment
# ("Suite.  # TypeParam = int"); its cases follow, indented. Lines before the
# list (gtest_main's "Running main() from ...") hold spaces.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

# Skipped only when every case of the suite skipped: GoogleTest then ends
# with "0 tests" passed and the skipped list, and nothing after it. A failed
# case is listed after the skipped ones, so a suite that failed never reads
# as skipped.
set(nl "\n")
set(skipped "\\[  PASSED  \\] 0 tests\\.${nl}\\[  SKIPPED \\] [0-9]+ tests?, listed below:${nl}(\\[  SKIPPED \\] [^${nl}]*${nl}?)*$")
string(REPLACE "," ";" labels "${LABELS}")
set(content "")
foreach(suite IN LISTS suites)
  string(APPEND content
    "add_test([=[${suite}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " TIMEOUT ${TIMEOUT} LABELS [==[${labels}]==] SKIP_REGULAR_EXPRESSION [==[${skipped}]==])\n")
endforeach()
file(WRITE "${OUT}" "${content}")
