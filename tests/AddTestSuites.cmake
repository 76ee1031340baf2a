# Run after a test program is built: lists its GoogleTest suites and writes one ctest entry per
# suite (`program.Suite`, run with --gtest_filter=Suite.*), so a program starts once per suite
# instead of once per case; a failing case is named in the entry's output. With PER_CASE=1,
# one entry per case (`program.Suite.Case`). With PROCESSES=N (and RUNNER, the script that does
# it), a suite's entry runs its cases in up to N processes at once: a case on the real timing
# (named RealTiming...) has a process of its own, the others are dealt out in turn.
#   cmake -D EXE=... -D NAME=... -D OUT=... -D LABEL=... -D TIMEOUT=... -D ENV=A=1|B=2
#         [-D PER_CASE=1] [-D FIXTURES=name] [-D PROCESSES=N -D RUNNER=...] -P AddTestSuites.cmake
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
    "add_test([==[${NAME}.${test}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n")
  set_entry_properties("${test}")
endmacro()
macro(set_entry_properties test)
  string(APPEND script
    "set_tests_properties([==[${NAME}.${test}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
    " ENVIRONMENT [==[${environment}]==]${fixtures})\n")
endmacro()
# A suite's entry, once its cases are known.
macro(add_suite_entry)
  list(LENGTH cases count)
  if(NOT suite STREQUAL "" AND NOT PER_CASE AND count GREATER 0)
    set(processes 1)
    if(PROCESSES AND count GREATER 1)
      set(processes ${PROCESSES})
    endif()
    if(processes GREATER 1)
      # The real timing's seconds alone, the others dealt out over what is left (at least one).
      set(filters "")
      set(others "")
      foreach(case IN LISTS cases)
        if(case MATCHES "^RealTiming")
          string(APPEND filters " [==[${suite}.${case}]==]")
        else()
          list(APPEND others "${case}")
        endif()
      endforeach()
      list(LENGTH others left)
      math(EXPR groups "${processes} - (${count} - ${left})")
      if(groups LESS 1)
        set(groups 1)
      endif()
      if(groups GREATER left)
        set(groups ${left})
      endif()
      # None left when every case is on the real timing.
      foreach(g RANGE 1 ${groups})
        if(left EQUAL 0)
          break()
        endif()
        set(group "")
        set(k 0)
        foreach(case IN LISTS others)
          math(EXPR slot "${k} % ${groups} + 1")
          if(slot EQUAL g)
            string(APPEND group ":${suite}.${case}")
          endif()
          math(EXPR k "${k} + 1")
        endforeach()
        string(SUBSTRING "${group}" 1 -1 group)
        string(APPEND filters " [==[${group}]==]")
      endforeach()
      string(APPEND script
        "add_test([==[${NAME}.${suite}]==] [==[${RUNNER}]==] [==[${EXE}]==]${filters})\n")
      set_entry_properties("${suite}")
    else()
      add_entry("${suite}" "${suite}.*")
    endif()
  endif()
endmacro()
# Parameter comments may hold anything, list separators included: names are all that is needed.
string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(cases "")
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite/0."), their cases are indented.
  if(line MATCHES "^([^ ][^ ]*)\\.( |$)")
    set(next "${CMAKE_MATCH_1}")
    add_suite_entry()
    set(suite "${next}")
    set(cases "")
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    endif()
  elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      list(APPEND cases "${case}")
      if(PER_CASE)
        add_entry("${suite}.${case}" "${suite}.${case}")
      endif()
    endif()
  endif()
endforeach()
add_suite_entry()
if(script STREQUAL "")
  message(FATAL_ERROR "${EXE} lists no test suite:\n${listing}")
endif()
file(WRITE "${OUT}" "${script}")
