# The test programs of the Windows build. Many test programs drive their
# subject with POSIX test tooling (fork, poll, loopback sockets, setenv,
# Python fakes); those stay Linux-only. The programs listed here, and every
# program of tests/windows/, build and run on Windows (under Wine on the
# build machine); every other target below tests/ is left out of the default
# build and its tests are skipped, and scripts/windows-test.sh prints what
# was left out, so that the list is seen on every run. The libraries and the
# effect DLL are always built in full.
set(TINTORA_WINDOWS_TESTS
  platform_test_FileIdentity
  platform_test_OutputFile
  platform_test_Sha256
  qln_unit_tests
  resources_test_EmbeddedFont
  render_test_LutKernel
  render_test_LutKernelChoice
  render_test_PixelIteration
  )

function(tintora_directories_below dir out)
  set(found ${dir})
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    tintora_directories_below(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(tintora_select_windows_tests)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/CMakeLists.txt)
    return()
  endif()
  tintora_directories_below(${PROJECT_SOURCE_DIR}/tests test_dirs)
  set(left_out)
  set(ignored)
  foreach(dir ${test_dirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY" OR target IN_LIST TINTORA_WINDOWS_TESTS OR target MATCHES "^windows_")
        continue()
      endif()
      # Still built when a listed program needs it.
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      # gtest_discover_tests stands in a failing "<target>_NOT_BUILT" test
      # for a program that was not built.
      list(APPEND ignored ${target}_NOT_BUILT)
    endforeach()
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    foreach(test ${tests})
      if(NOT test IN_LIST TINTORA_WINDOWS_TESTS AND NOT test MATCHES "^windows_")
        list(APPEND left_out ${test})
      endif()
    endforeach()
  endforeach()
  list(JOIN left_out " " left_out_text)
  list(JOIN ignored " " ignored_text)
  file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake
       "# Written by cmake/TintoraWindowsTests.cmake: tests not run on Windows.\n"
       "set(CTEST_CUSTOM_TESTS_IGNORE ${left_out_text} ${ignored_text})\n")
  list(JOIN left_out "\n" left_out_lines)
  file(WRITE ${PROJECT_BINARY_DIR}/windows-tests-left-out.txt "${left_out_lines}\n")
endfunction()

tintora_select_windows_tests()
