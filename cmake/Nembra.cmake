# Shared build helpers.

# Every target sees the tree root as its include root: #include "platform/win/WinTypes.h".
include_directories(${CMAKE_SOURCE_DIR})

# nembra_glob(<var> <dir>...): the .cpp files below each directory that exists.
function(nembra_glob var)
  set(found)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir})
      file(GLOB_RECURSE part CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
      list(APPEND found ${part})
    endif()
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# nembra_test(<name> DIRS <dir>... LIBS <lib>...): one GoogleTest binary of all .cpp files
# below the directories, registered with CTest.
function(nembra_test name)
  cmake_parse_arguments(T "" "" "DIRS;LIBS" ${ARGN})
  nembra_glob(srcs ${T_DIRS})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
