# Project-wide flags and the helpers every subsystem folder uses.

# Rebuilds of many build trees (modes, work trees) share compiled objects.
find_program(ONDREL_CCACHE ccache)
if(ONDREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${ONDREL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ONDREL_CCACHE})
endif()

# The linker, when a build names one (scripts/test and scripts/run name mold
# where it is installed: it links in a tenth of the time of ld.bfd).
set(ONDREL_LINKER "" CACHE STRING "linker for -fuse-ld= (empty: the compiler's own)")
if(ONDREL_LINKER)
  add_link_options(-fuse-ld=${ONDREL_LINKER})
endif()

# Renders must repeat bit for bit: no contraction into FMA, no fast math.
add_compile_options(-ffp-contract=off -fno-fast-math)

set(ONDREL_WARNINGS -Wall -Wextra)
if(ONDREL_WERROR)
  list(APPEND ONDREL_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O3 reports overlapping copies inside std::string concatenation
  # that cannot happen (its own bug 105329, fixed in GCC 13).
  list(APPEND ONDREL_WARNINGS $<$<CONFIG:Release,MinSizeRel>:-Wno-restrict>)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Clang flags deprecations inside GCC 12's own standard library (the buffer
  # of std::stable_sort and std::stable_partition); the GCC builds still report
  # deprecated calls in our code.
  list(APPEND ONDREL_WARNINGS -Wno-deprecated-declarations)
endif()

if(ONDREL_MODE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ONDREL_MODE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ONDREL_MODE STREQUAL "rtsan")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the rtsan build needs clang (clang++-22)")
  endif()
  add_compile_options(-fsanitize=realtime)
  add_link_options(-fsanitize=realtime)
  add_compile_definitions(ONDREL_RTSAN=1)
elseif(ONDREL_MODE STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz build needs clang (clang++-22)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
find_library(FFTW3F_THREADS_LIB fftw3f_threads REQUIRED)

# ondrel_subsystem(<name> [DEPS <targets>...] [EXCEPT <sources>...])
# One static library per subsystem folder, main/<name>/ and its subfolders.
# The DEPS list states which lower subsystems it calls; EXCEPT names sources
# of the folder that a library of their own holds.
function(ondrel_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCEPT" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(except IN LISTS ARG_EXCEPT)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${except})
  endforeach()
  if(NOT srcs)
    # A subsystem folder whose first sources are still to come.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/ondrel_${name}_empty.cpp "")
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/ondrel_${name}_empty.cpp)
  endif()
  add_library(ondrel_${name} STATIC ${srcs})
  target_include_directories(ondrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/main)
  target_compile_options(ondrel_${name} PRIVATE ${ONDREL_WARNINGS})
  ondrel_unity(ondrel_${name} "${ONDREL_UNITY_LIBRARIES}")
  target_link_libraries(ondrel_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ONDREL_LIBRARIES ondrel_${name})
endfunction()

# Source files compiled together in batches of this many (0: one object
# each), for the tests and for the subsystem libraries. Every test file
# includes GoogleTest, and many files the JSON library: parsing them once per
# batch instead of once per file about halves what a build costs. Helpers in a
# file's anonymous namespace must then have names of their own in their
# library. Batches suit builds made whole (the sanitizer trees, CI); a batch
# recompiles whole when one of its files changes.
set(ONDREL_UNITY_TESTS "0" CACHE STRING "test files per compiled batch (0: none)")
set(ONDREL_UNITY_LIBRARIES "0" CACHE STRING "library sources per compiled batch (0: none)")
function(ondrel_unity target batch)
  if(batch GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # In a batch every file but the first counts as a header, and GCC then
      # warns of anonymous-namespace types inside coroutine frames.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# The tests' own code is set-up and checks; what they exercise is the
# libraries, which keep the build's optimisation. At -Og a test file builds in
# about two thirds of the time of -O2, and in half under AddressSanitizer.
set(ONDREL_TEST_OPTIMIZE -Og)

# ondrel_tests(<folder> LIBS <targets>... [LABELS <labels>...])
# The test files below the folder that this build mode takes are linked into
# a few executables, one per kind, so a change relinks a handful of programs
# instead of one per file. A file's name picks its modes: *_test.cpp in the
# default and asan builds, *_concurrency_test.cpp also in tsan, and
# *_realtime_test.cpp also in rtsan. The kinds:
#   <folder>_tests        every other file
#   <folder>_jack_tests   files named *_jack_test.cpp, and *_realtime_test.cpp
#                         files that include a JACK server fixture: they play
#                         through a private JACK server and measure on its
#                         clock, so they run one at a time (RUN_SERIAL)
#   <folder>_alloc_tests  files that include support/alloc_counter.h, whose
#                         global operator new must not stand in for the
#                         sanitizers' in the other tests
# Every test keeps its own CTest name (Suite.Name) and runs in a process of
# its own. ondrel_tests_link() adds libraries, definitions or dependencies to
# all of a folder's test executables.
function(ondrel_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  set(pattern "*_test.cpp")
  if(ONDREL_MODE STREQUAL "tsan")
    set(pattern "*_concurrency_test.cpp")
  elseif(ONDREL_MODE STREQUAL "rtsan")
    set(pattern "*_realtime_test.cpp")
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  if(ONDREL_MODE STREQUAL "fuzz")
    set(files "")
  endif()
  set(plain "")
  set(jack "")
  set(alloc "")
  foreach(f IN LISTS files)
    # A real-time test that plays through a private JACK server takes turns
    # with the JACK tests too (its name keeps it in the rtsan build).
    set(playsJack FALSE)
    if(f MATCHES "_realtime_test\\.cpp$")
      file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${f} jackSupport
           REGEX "#include \"support/(jack_server|jack_host_rig|jack_midi_harness)\\.h\"")
      if(jackSupport)
        set(playsJack TRUE)
      endif()
    endif()
    if(f MATCHES "_jack_test\\.cpp$" OR playsJack)
      list(APPEND jack ${f})
    else()
      file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${f} counted REGEX "#include \"support/alloc_counter\\.h\"")
      if(counted)
        list(APPEND alloc ${f})
      else()
        list(APPEND plain ${f})
      endif()
    endif()
  endforeach()
  set(made "")
  foreach(kind IN ITEMS plain jack alloc)
    if(NOT ${kind})
      continue()
    endif()
    if(kind STREQUAL "plain")
      set(exe ${folder}_tests)
    else()
      set(exe ${folder}_${kind}_tests)
    endif()
    add_executable(${exe} ${${kind}})
    target_compile_options(${exe} PRIVATE ${ONDREL_WARNINGS} ${ONDREL_TEST_OPTIMIZE})
    ondrel_unity(${exe} "${ONDREL_UNITY_TESTS}")
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} ondrel_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    if(kind STREQUAL "alloc")
      target_link_libraries(${exe} PRIVATE ondrel_alloc_counter)
    endif()
    set(serial FALSE)
    if(kind STREQUAL "jack")
      set(serial TRUE)
    endif()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${folder};${ARG_LABELS}"
                 ENVIRONMENT "ONDREL_TEST_RESOURCES=${ONDREL_TEST_RESOURCE_DIR}"
                 RUN_SERIAL ${serial}
      DISCOVERY_TIMEOUT 60)
    list(APPEND made ${exe})
  endforeach()
  set_property(DIRECTORY PROPERTY ONDREL_TEST_TARGETS ${made})
  set_property(GLOBAL APPEND PROPERTY ONDREL_ALL_TEST_TARGETS ${made})
endfunction()

# ondrel_tests_link([LIBS <targets>...] [DEFINITIONS <defs>...] [DEPENDS <targets>...]
#                   [KINDS plain|jack|alloc...])
# Adds to the test executables that ondrel_tests made in this folder (all
# kinds unless KINDS names some).
function(ondrel_tests_link)
  cmake_parse_arguments(ARG "" "" "LIBS;DEFINITIONS;DEPENDS;KINDS" ${ARGN})
  get_property(made DIRECTORY PROPERTY ONDREL_TEST_TARGETS)
  foreach(exe IN LISTS made)
    if(ARG_KINDS)
      set(kind plain)
      if(exe MATCHES "_(jack|alloc)_tests$")
        set(kind ${CMAKE_MATCH_1})
      endif()
      if(NOT kind IN_LIST ARG_KINDS)
        continue()
      endif()
    endif()
    if(ARG_LIBS)
      target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
    endif()
    if(ARG_DEFINITIONS)
      target_compile_definitions(${exe} PRIVATE ${ARG_DEFINITIONS})
    endif()
    foreach(dep IN LISTS ARG_DEPENDS)
      if(TARGET ${dep})
        add_dependencies(${exe} ${dep})
      endif()
    endforeach()
  endforeach()
endfunction()

# ondrel_fuzzer(<name> <source> LIBS <targets>... [RUNS <n>] [MAX_LEN <bytes>]
#               [SEEDS_FROM <generator target> [SEED_ARGS <args>...]])
# In the fuzz build: a libFuzzer executable and a test that runs it for a fixed
# number of iterations on the seed corpus in <binary dir>/<name>_corpus. With
# SEEDS_FROM, a test fixture first runs `<generator> <SEED_ARGS> <corpus>`,
# which writes the corpus afresh, so every run starts from the same inputs.
function(ondrel_fuzzer name src)
  cmake_parse_arguments(ARG "" "RUNS;MAX_LEN;SEEDS_FROM" "LIBS;SEED_ARGS" ${ARGN})
  if(NOT ONDREL_MODE STREQUAL "fuzz")
    return()
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 65536)
  endif()
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE ${ONDREL_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1
            $<TARGET_FILE:${name}> -runs=${ARG_RUNS} -seed=1 -max_len=${ARG_MAX_LEN} ${corpus}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
  set_property(GLOBAL APPEND PROPERTY ONDREL_ALL_TEST_TARGETS ${name})
  if(ARG_SEEDS_FROM)
    add_test(NAME ${name}_seeds COMMAND $<TARGET_FILE:${ARG_SEEDS_FROM}> ${ARG_SEED_ARGS} ${corpus})
    set_tests_properties(${name}_seeds PROPERTIES LABELS fuzz FIXTURES_SETUP ${name}_corpus)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}_corpus)
    set_property(GLOBAL APPEND PROPERTY ONDREL_ALL_TEST_TARGETS ${ARG_SEEDS_FROM})
  endif()
endfunction()
