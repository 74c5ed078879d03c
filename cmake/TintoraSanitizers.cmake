if(TINTORA_SANITIZE AND TINTORA_TSAN)
  message(FATAL_ERROR "TINTORA_SANITIZE and TINTORA_TSAN are exclusive")
endif()
if(TINTORA_SANITIZE OR TINTORA_TSAN)
  # The sanitizer builds find faults; they are not timed. -O1 with line
  # tables only compiles in about half the time of -O2 -g, and reports
  # still name each frame's file and line. (Given after the build type's
  # own -O2 -g, these win.)
  add_compile_options(-O1 -g1)
endif()
if(TINTORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12's flow analysis under the sanitizers reports uninitialised reads
  # inside standard headers (<regex>, <optional>) that are not there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
if(TINTORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
