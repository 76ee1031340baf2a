# Run after a test program is built: lists its GoogleTest suites and writes one ctest entry per
# suite (`program.Suite`, run with --gtest_filter=Suite.*), so a program starts once per suite
# instead of once per case; a failing case is named in the entry's output. With PER_CASE=1,
# one entry per case (`program.Suite.Case`).
#   cmake -D EXE=... -D NAME=... -D OUT=... -D LABEL=... -D TIMEOUT=... -D ENV=A=1|B=2
#         [-D PER_CASE=1] [-D FIXTURES=name] -P AddTestSuites.cmake
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE rc
  TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
endif()

string(REPLACE "|" ";" environment "${ENV}")
set(fixtures "")
if(FIXTURES)
  set(fixtures " FIXTURES_REQUIRED ${FIXTURES}")
endif()
set(script "")
macro(add_entry test filter)
  string(APPEND script
    "add_test([==[${NAME}.${test}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${NAME}.${test}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
    " ENVIRONMENT [==[${environment}]==]${fixtures})\n")
endmacro()
# Parameter comments may hold anything, list separators included: names are all that is needed.
string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite/0."), their cases are indented.
  if(line MATCHES "^([^ ][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    elseif(NOT PER_CASE)
      add_entry("${suite}" "${suite}.*")
    endif()
  elseif(PER_CASE AND NOT suite STREQUAL "" AND line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      add_entry("${suite}.${case}" "${suite}.${case}")
    endif()
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${EXE} lists no test suite:\n${listing}")
endif()
file(WRITE "${OUT}" "${script}")
