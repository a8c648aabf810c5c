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
  nembra_public_header_alone(${found})
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# nembra_unity_batches(<target> <factor>): a target whose sources all parse the same large headers
# and instantiate the same check templates compiles <factor> times the tree's batch in one unit:
# that shared part, not the sources' own code, is most of such a unit's time. Only where measured
# to pay: the camera library's units are mostly its own code, and there the optimiser's time grows
# faster than the unit. Batch 0 (one unit a target, the clash check) stays 0.
function(nembra_unity_batches target factor)
  if(NEMBRA_UNITY_BATCH GREATER 0)
    math(EXPR size "${NEMBRA_UNITY_BATCH} * ${factor}")
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# nembra_public_header_alone(<file>...): a source that includes the public C header sees the
# exports with the host's types, while the library's own headers declare the same functions on
# its internal types: such a source compiles as a unit of its own, outside the unity batches.
function(nembra_public_header_alone)
  foreach(src ${ARGN})
    file(STRINGS ${src} hit REGEX "^#include [\"<](sdk/include/)?nembra\\.h[\">]" LIMIT_COUNT 1)
    if(hit)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# nembra_test(<name> DIRS <dir>... LIBS <lib>... [SHARDS <suite>=<n>...]): one GoogleTest binary of
# all .cpp files below the directories, registered with CTest (SHARDS: see nembra_test_suites).
function(nembra_test name)
  cmake_parse_arguments(T "" "" "DIRS;LIBS;SHARDS" ${ARGN})
  nembra_glob(srcs ${T_DIRS})
  nembra_tsan_subset(srcs ${name})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  nembra_test_suites(${name} SHARDS ${T_SHARDS})
endfunction()

# nembra_test_code(<target>...): test programs and simulators are compiled without optimisation
# (the library and the application keep the tree's own flags): their code is mostly the checks'
# expansions, which cost the optimiser most and gain nothing from it. Measured against -Og/-O1,
# -O0 takes about a seventh less compile time, the suites run as fast (their time is spent in the
# code under test) and the sanitizers report the same faults.
function(nembra_test_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -O0)
  endforeach()
endfunction()

# nembra_test_suites(<target> [TIMEOUT <s>] [ENVIRONMENT <k=v;...>] [SUITES_PER_PROCESS <n>]
#                    [ALONE <suite>...] [SHARDS <suite>=<n>...]): registers the GoogleTest binary
# with CTest, one test per test suite, or per n suites in the order the binary lists them; an
# ALONE suite, which fails after some other suite in one process, keeps a process of its own; a
# suite with SHARDS, much longer than the others, runs as n tests, each a GoogleTest shard of it
# ("test_x/Suite/1of3"), which ctest runs side by side. The suites of a binary run in one process each rather than one
# process per test: starting a large sanitizer-instrumented binary costs seconds, which over two
# thousand tests was most of the suite's time. A test of n suites is named after each of them
# ("test_app/A,test_app/B"), so selecting a suite by name still finds it. The binary is linked
# without position independence, so the loader has no relocations of the executable to apply.
function(nembra_test_suites target)
  cmake_parse_arguments(T "" "TIMEOUT;SUITES_PER_PROCESS" "ENVIRONMENT;ALONE;SHARDS" ${ARGN})
  if(NOT T_SUITES_PER_PROCESS)
    set(T_SUITES_PER_PROCESS 1)
  endif()
  nembra_test_code(${target})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set(env "ASAN_OPTIONS=detect_leaks=1" "UBSAN_OPTIONS=print_stacktrace=1" ${T_ENVIRONMENT})
  string(REPLACE ";" "|" env "${env}")
  string(REPLACE ";" "|" alone "${T_ALONE}")
  string(REPLACE ";" "|" shards "${T_SHARDS}")
  if(NOT NEMBRA_TSAN)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D TARGET=${target} -D OUT=${out}
      -D TIMEOUT=${T_TIMEOUT} -D GROUP=${T_SUITES_PER_PROCESS} "-D ALONE=${alone}" "-D SHARDS=${shards}" "-D ENV=${env}" -P ${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake
    VERBATIM)
  set(inc "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${inc}" "if(EXISTS [==[${out}]==])\n  include([==[${out}]==])\nelse()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${inc}")
endfunction()

# nembra_tsan_subset(<var> <program>): in the thread-sanitizer tree, a test program that
# scripts/test runs with a filter (scripts/tsan-filters) keeps, of the sources in <var>, those
# that define a test the filter takes and those that define none (its main, shared helpers).
# A pattern that takes no test stops the configure: its run would pass having run nothing.
function(nembra_tsan_subset var program)
  if(NOT NEMBRA_TSAN)
    return()
  endif()
  set(table ${CMAKE_SOURCE_DIR}/scripts/tsan-filters)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} rows REGEX "^${program}[ \t]")
  list(LENGTH rows count)
  if(count EQUAL 0)
    return()
  elseif(count GREATER 1)
    message(FATAL_ERROR "${table}: more than one filter for ${program}")
  endif()
  string(REGEX REPLACE "^${program}[ \t]+" "" filter "${rows}")
  string(STRIP "${filter}" filter)
  # The positive patterns (before the first '-'); without any, the filter takes every test.
  string(FIND "${filter}" "-" minus)
  if(minus EQUAL 0)
    return()
  elseif(minus GREATER 0)
    string(SUBSTRING "${filter}" 0 ${minus} filter)
  endif()
  string(REPLACE ":" ";" patterns "${filter}")
  list(REMOVE_ITEM patterns "")
  # Each source's tests by full name (Suite.Test).
  set(define "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)")
  set(kept)
  set(index 0)
  foreach(src ${${var}})
    file(STRINGS ${src} lines REGEX "${define}")
    set(names_${index})
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${define}" ignored "${line}")
      list(APPEND names_${index} "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
    endforeach()
    if(NOT names_${index})
      list(APPEND kept ${src})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  foreach(pattern IN LISTS patterns)
    string(REPLACE "." "\\." re "${pattern}")
    string(REPLACE "*" ".*" re "${re}")
    string(REPLACE "?" "." re "${re}")
    set(found FALSE)
    set(index 0)
    foreach(src ${${var}})
      foreach(name IN LISTS names_${index})
        if(name MATCHES "^${re}$")
          list(APPEND kept ${src})
          set(found TRUE)
          break()
        endif()
      endforeach()
      math(EXPR index "${index} + 1")
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${table}: no test of ${program} matches '${pattern}'")
    endif()
  endforeach()
  set(subset)
  foreach(src ${${var}})
    if(src IN_LIST kept)
      list(APPEND subset ${src})
    endif()
  endforeach()
  set(${var} ${subset} PARENT_SCOPE)
endfunction()
