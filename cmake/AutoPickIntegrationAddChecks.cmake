# Helpers of AutoPickIntegration.cmake. _apic_write_check_tests runs when CTest reads the test
# directory: it lists the checks of the program and writes one test per check into a CTest file.

include_guard(GLOBAL)
# CTest reads this file with no policies set; the functions keep the ones in effect here.
cmake_policy(VERSION 3.25)

# Sets <out> to <value> as a bracket argument, with as many '=' as it takes for the value not to
# end it early.
function(_apic_bracket out value)
  set(equals "")
  while(TRUE)
    # A value ending in "]" + equals would close the bracket too, hence the "]" appended here.
    string(FIND "${value}]" "]${equals}]" at)
    if(at EQUAL -1)
      break()
    endif()
    string(APPEND equals "=")
  endwhile()
  # A newline right after the opening bracket is dropped when the file is read; a second one
  # keeps the value's own.
  set(lead "")
  if(value MATCHES "^\n")
    set(lead "\n")
  endif()
  set(${out} "[${equals}[${lead}${value}]${equals}]" PARENT_SCOPE)
endfunction()

function(_apic_write_check_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "PROGRAM;HOOK;TEST_PREFIX;CTEST_FILE;DISCOVERY_TIMEOUT" "EMULATOR;EXTRA_ARGS;LABELS;PROPERTIES")

  execute_process(
    COMMAND ${arg_EMULATOR} "${arg_PROGRAM}" --list ${arg_EXTRA_ARGS}
    TIMEOUT ${arg_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR
      "Listing the checks of ${arg_PROGRAM} failed (${status}):\n${listing}${errors}")
  endif()

  # The listing holds one "{name}: test" line per check, then a blank line and the counts.
  string(REPLACE "\r" "" listing "${listing}")
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(command "")
  foreach(word IN LISTS arg_EMULATOR ITEMS "${arg_PROGRAM}")
    _apic_bracket(quoted "${word}")
    string(APPEND command " ${quoted}")
  endforeach()
  set(extra "")
  foreach(word IN LISTS arg_EXTRA_ARGS)
    _apic_bracket(quoted "${word}")
    string(APPEND extra " ${quoted}")
  endforeach()
  # ENVIRONMENT is a list: a ';' in the path must not split it.
  string(REPLACE ";" "\\;" hook "${arg_HOOK}")
  _apic_bracket(environment "CHECK_BIN_EXE_tolv=${hook}")
  _apic_bracket(labels "${arg_LABELS}")
  # Run alone, an ignored check ends with this summary and status 0. The property is a list of
  # expressions, so '.' stands for each ';'.
  _apic_bracket(ignored " 0 passed. 0 failed. 1 ignored.")
  set(properties "")
  set(is_name TRUE)
  foreach(word IN LISTS arg_PROPERTIES)
    if(is_name)
      string(APPEND properties " ${word}")
      set(is_name FALSE)
    else()
      _apic_bracket(quoted "${word}")
      string(APPEND properties " ${quoted}")
      set(is_name TRUE)
    endif()
  endforeach()

  set(content "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(.+): test$")
      continue()
    endif()
    _apic_bracket(name "${CMAKE_MATCH_1}")
    _apic_bracket(test "${arg_TEST_PREFIX}${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test(${test}${command} --exact ${name}${extra})\n"
      "set_tests_properties(${test} PROPERTIES ENVIRONMENT ${environment} LABELS ${labels}"
      " SKIP_REGULAR_EXPRESSION ${ignored}${properties})\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${arg_PROGRAM} --list named no checks:\n${listing}")
  endif()
  file(WRITE "${arg_CTEST_FILE}" "${content}")
endfunction()
