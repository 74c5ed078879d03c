# How a test is added: one call builds its program with our warnings, links
# it and registers it with CTest, with the properties it needs.
#
#   tintora_add_test(<name>
#     SOURCES <file>...            the program's sources (a target <name>), or
#     COMMAND <program> <arg>...   a test that runs a program of its own (a
#                                  Python test, a CMake script)
#     [WORKING_DIRECTORY <folder>] where COMMAND runs
#     [LINK <library>...]          linked privately
#     [DEFINITIONS <NAME=value>...] compile definitions (paths of fakes, programs)
#     [INCLUDES <folder>...]       further include folders
#     [DEPENDS <target>...]        built first (programs the test runs)
#     [ARGS <argument>...]         command-line arguments of the CTest run
#     [TIMEOUT <seconds>] [LABELS <label>...] [ENVIRONMENT <NAME=value>...]
#     [RESOURCE_LOCK <name>...]
#     [DISCOVER <prefix>])         one CTest test per GoogleTest case, named
#                                  <prefix><Suite>.<Case> (each in its own process)
#
# The CTest test is named like the program (<name>). Tests that need more (a second
# run of the same program, a pass expression) add it beside the call.
function(tintora_add_test target)
  cmake_parse_arguments(PARSE_ARGV 1 test "" "TIMEOUT;DISCOVER;WORKING_DIRECTORY"
    "SOURCES;COMMAND;LINK;DEFINITIONS;INCLUDES;DEPENDS;ARGS;LABELS;ENVIRONMENT;RESOURCE_LOCK")
  if(test_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tintora_add_test(${target}): unknown arguments ${test_UNPARSED_ARGUMENTS}")
  endif()
  if(test_COMMAND)
    if(test_SOURCES OR test_LINK OR test_DEFINITIONS OR test_INCLUDES OR DEFINED test_DISCOVER)
      message(FATAL_ERROR "tintora_add_test(${target}): COMMAND builds no program")
    endif()
    if(NOT DEFINED test_WORKING_DIRECTORY)
      set(test_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    add_test(NAME ${target} COMMAND ${test_COMMAND} ${test_ARGS}
             WORKING_DIRECTORY ${test_WORKING_DIRECTORY})
    tintora_set_test_properties(${target})
    return()
  endif()
  if(NOT test_SOURCES)
    message(FATAL_ERROR "tintora_add_test(${target}): neither SOURCES nor COMMAND")
  endif()
  add_executable(${target} ${test_SOURCES})
  target_link_libraries(${target} PRIVATE ${test_LINK})
  if(test_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${test_DEFINITIONS})
  endif()
  if(test_INCLUDES)
    target_include_directories(${target} PRIVATE ${test_INCLUDES})
  endif()
  if(test_DEPENDS)
    add_dependencies(${target} ${test_DEPENDS})
  endif()
  tintora_warnings(${target})

  if(DEFINED test_DISCOVER)
    # The discovered tests take single-valued properties only.
    if(test_ENVIRONMENT OR test_RESOURCE_LOCK OR test_ARGS)
      message(FATAL_ERROR "tintora_add_test(${target}): DISCOVER takes TIMEOUT and LABELS only")
    endif()
    set(properties)
    if(DEFINED test_TIMEOUT)
      list(APPEND properties TIMEOUT ${test_TIMEOUT})
    endif()
    if(test_LABELS)
      list(LENGTH test_LABELS label_count)
      if(label_count GREATER 1)
        message(FATAL_ERROR "tintora_add_test(${target}): DISCOVER takes one label")
      endif()
      list(APPEND properties LABELS ${test_LABELS})
    endif()
    if(properties)
      set(properties PROPERTIES ${properties})
    endif()
    gtest_discover_tests(${target} TEST_PREFIX ${test_DISCOVER} DISCOVERY_TIMEOUT 60 ${properties})
    return()
  endif()

  add_test(NAME ${target} COMMAND ${target} ${test_ARGS})
  tintora_set_test_properties(${target})
endfunction()

# The properties given to tintora_add_test (a macro: it reads the caller's
# parsed arguments).
macro(tintora_set_test_properties name)
  foreach(property TIMEOUT LABELS ENVIRONMENT RESOURCE_LOCK)
    if(DEFINED test_${property})
      set_tests_properties(${name} PROPERTIES ${property} "${test_${property}}")
    endif()
  endforeach()
endmacro()

# One program per test_*.cpp of the calling folder, named <folder>_<file>:
# tintora_add_folder_tests(<folder> [options of tintora_add_test but SOURCES]).
# Sets <folder>_test_targets in the caller to the programs it added.
function(tintora_add_folder_tests folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  set(targets)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    tintora_add_test(${folder}_${name} SOURCES ${src} ${ARGN})
    list(APPEND targets ${folder}_${name})
  endforeach()
  set(${folder}_test_targets ${targets} PARENT_SCOPE)
endfunction()
