# auto_pick_integration_discover_checks: one CTest test per check of an auto_pick_integration
# program, run against a given hook program.
#
#   auto_pick_integration_discover_checks(<target-or-program>
#     HOOK <target-or-path>
#     [TEST_PREFIX <prefix>]
#     [EXTRA_ARGS <argument>...]
#     [LABELS <label>...]
#     [PROPERTIES <name> <value>...]
#     [DISCOVERY_TIMEOUT <seconds>])
#
# <target-or-program> is an executable target (this project's `auto_pick_integration`, or the
# installed package's `auto_pick_integration::auto_pick_integration`) or the absolute path of a
# built program. HOOK is the hook program the checks start, given to them as
# CHECK_BIN_EXE_tolv: an executable target or an absolute path; generator expressions are
# allowed.
#
# The checks are found when CTest runs, from the program's own `--list`, so the list follows the
# program without a new configure. Each becomes a test named <prefix><check name> that runs
# `<program> --exact <check name> <extra args>`, with the environment variable set and the labels
# given (default: `checks`). A check the program reports as ignored counts as skipped. EXTRA_ARGS
# are given to the listing too, so `--skip`, `--ignored` and the like choose the checks; they must
# not change the listing's format. PROPERTIES are set on every test after the ones above, so an
# ENVIRONMENT there replaces the hook's variable. DISCOVERY_TIMEOUT (default 60 seconds) bounds
# the listing, which may take a while when a cold Wine prefix has to be set up first.
#
# When cross-compiling, the program runs through the target's CROSSCOMPILING_EMULATOR, or else
# CMAKE_CROSSCOMPILING_EMULATOR, both for the listing and for the tests.
#
# A project that builds the real hook as the target `tolv` registers the checks with:
#
#   find_package(auto_pick_integration REQUIRED)
#   auto_pick_integration_discover_checks(auto_pick_integration::auto_pick_integration HOOK tolv)

include_guard(GLOBAL)

set(_apic_add_checks_script "${CMAKE_CURRENT_LIST_DIR}/AutoPickIntegrationAddChecks.cmake")
include("${_apic_add_checks_script}")

function(auto_pick_integration_discover_checks program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HOOK;TEST_PREFIX;DISCOVERY_TIMEOUT"
    "EXTRA_ARGS;LABELS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "auto_pick_integration_discover_checks: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_HOOK)
    message(FATAL_ERROR "auto_pick_integration_discover_checks: HOOK is required")
  endif()
  if(NOT DEFINED arg_LABELS)
    set(arg_LABELS checks)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()

  set(emulator "")
  if(TARGET "${program}")
    set(program_file "$<TARGET_FILE:${program}>")
    get_property(emulator TARGET "${program}" PROPERTY CROSSCOMPILING_EMULATOR)
    string(MAKE_C_IDENTIFIER "${program}" stem)
  else()
    set(program_file "${program}")
    get_filename_component(stem "${program}" NAME_WE)
  endif()
  if(NOT emulator AND CMAKE_CROSSCOMPILING)
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  if(TARGET "${arg_HOOK}")
    set(hook "$<TARGET_FILE:${arg_HOOK}>")
  else()
    set(hook "${arg_HOOK}")
  endif()

  # Several calls may name the same program (say with two hooks); each gets files of its own.
  get_property(count DIRECTORY PROPERTY _APIC_DISCOVER_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(DIRECTORY PROPERTY _APIC_DISCOVER_COUNT ${count})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${stem}_checks_${count}")

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(tests_file "${base}_tests-$<CONFIG>.cmake")
  else()
    set(tests_file "${base}_tests.cmake")
  endif()

  # The include file runs when CTest reads the directory: it lists the checks again when the
  # program or the include file itself is newer than the tests written last time.
  set(call "")
  foreach(keyword PROGRAM HOOK TEST_PREFIX CTEST_FILE DISCOVERY_TIMEOUT)
    string(APPEND call "  ${keyword}")
    if(keyword STREQUAL "PROGRAM")
      set(values "${program_file}")
    elseif(keyword STREQUAL "HOOK")
      set(values "${hook}")
    elseif(keyword STREQUAL "CTEST_FILE")
      set(values "${tests_file}")
    else()
      set(values "${arg_${keyword}}")
    endif()
    _apic_bracket(quoted "${values}")
    string(APPEND call " ${quoted}\n")
  endforeach()
  foreach(keyword EMULATOR EXTRA_ARGS LABELS PROPERTIES)
    string(APPEND call "  ${keyword}")
    if(keyword STREQUAL "EMULATOR")
      set(values "${emulator}")
    else()
      set(values "${arg_${keyword}}")
    endif()
    foreach(value IN LISTS values)
      _apic_bracket(quoted "${value}")
      string(APPEND call " ${quoted}")
    endforeach()
    string(APPEND call "\n")
  endforeach()
  _apic_bracket(quoted_program "${program_file}")
  _apic_bracket(quoted_tests "${tests_file}")
  _apic_bracket(quoted_script "${_apic_add_checks_script}")
  _apic_bracket(quoted_not_built "${arg_TEST_PREFIX}${stem}_NOT_BUILT")
  string(CONCAT content
    "if(EXISTS ${quoted_program})\n"
    "  if(NOT EXISTS ${quoted_tests} OR\n"
    "     NOT ${quoted_tests} IS_NEWER_THAN ${quoted_program} OR\n"
    "     NOT ${quoted_tests} IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include(${quoted_script})\n"
    "    _apic_write_check_tests(\n${call}    )\n"
    "  endif()\n"
    "  include(${quoted_tests})\n"
    "else()\n"
    "  # Not built yet: a test that fails, so that the checks are not silently missing.\n"
    "  add_test(${quoted_not_built} ${quoted_program})\n"
    "endif()\n")

  if(multi_config)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
      file(GENERATE OUTPUT "${base}_include-${config}.cmake" CONTENT "${content}"
        CONDITION $<CONFIG:${config}>)
    endforeach()
    file(WRITE "${base}_include.cmake"
      "include(\"${base}_include-\${CTEST_CONFIGURATION_TYPE}.cmake\")\n")
  else()
    file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
