# Run after each build of a GoogleTest program of the Windows tree: lists its cases under Wine
# and writes, for CTest, one test per test suite, which passes only when GoogleTest says that
# exactly the listed number of cases ran and none failed. No case is left out unseen: a disabled
# one (DISABLED_) fails its suite too.
#
#   cmake -DWINE_RUN=... -DTEMPLATE=... -DPROGRAM=... -DTARGET=... -DEXCLUDE=a;b -DBRIDGE_PORT=c;d
#         -DOUTPUT=... -P this
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${WINE_RUN} --template ${TEMPLATE} ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# "Suite." (or "Prefix/Suite/0.") starts a suite, "  Case" is one of its cases; what follows a
# "#" (a parameter or a type) is no part of the name.
string(REGEX REPLACE "[ ]*#[^\n]*" "" listing "${listing}")
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  elseif(NOT line STREQUAL "" AND NOT line MATCHES "^Running main\\(\\) from ")
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests gave a line of no known form: ${line}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${PROGRAM} lists no test cases")
endif()

set(script "")
set(listed 0)
set(run 0)
foreach(suite IN LISTS suites)
  math(EXPR listed "${listed} + ${count_${suite}}")
  if(suite IN_LIST EXCLUDE)
    continue()
  endif()
  set(count ${count_${suite}})
  math(EXPR run "${run} + ${count}")
  set(name "windows.${TARGET}.${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${WINE_RUN}]==] --template [==[${TEMPLATE}]==] [==[${PROGRAM}]==]"
    " [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT 300"
    " PASS_REGULAR_EXPRESSION [==[\\[==========\\] ${count} tests? from 1 test suite ran\\.]==]"
    " FAIL_REGULAR_EXPRESSION [==[\\[  FAILED  \\]]==])\n")
  if(suite IN_LIST BRIDGE_PORT)
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES RESOURCE_LOCK bridge_port)\n")
  endif()
endforeach()
string(APPEND script "# ${run} of the ${listed} cases listed run here\n")
file(WRITE ${OUTPUT} "${script}")
