# Helpers that give every directory of the tree the same shape: a static
# library of the directory's sources, one test binary of its *_test.cpp files
# beside them, and shared libraries that export only their public C functions.

# Sources of DIR that belong in a library: *.cpp without tests, fuzzers and
# the exported functions of a deliverable (*_exports.cpp), which the shared
# library compiles itself so that its version script can export them.
function(mivo_library_sources out dir)
  file(GLOB _all CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER _all EXCLUDE REGEX "_(test|fuzz|exports)\\.cpp$")
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# mivo_static_library(NAME DIR <dir> [LIBS ...])
function(mivo_static_library name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  mivo_library_sources(_sources ${ARG_DIR})
  if(NOT _sources)
    # A directory whose first sources are still to come.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# mivo_test_binary(NAME DIR <dir> LIBS ... [WRAPPER <program>]): every
# *_test.cpp of DIR in one GoogleTest binary, each test registered with CTest.
# A WRAPPER program (for example one that enters a private network namespace)
# runs the binary both when its tests are listed and when each one runs.
# ENVIRONMENT entries (NAME=value) are set for each test when it runs.
# Every test runs with TMPDIR set to the tree's own temporary folder
# (MIVO_TEST_TMPDIR) and requires the temporary-folder check
# (testing/tempdir_check), which fails the run when a test leaves an entry
# there.
set(MIVO_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
set(MIVO_TEST_TMPDIR_ENV "TMPDIR=set:${MIVO_TEST_TMPDIR}")

# mivo_test_timeout(OUT SECONDS): the time limit of a test that runs code of
# this tree, SECONDS in a plain or AddressSanitizer tree. ThreadSanitizer
# runs the same code several times slower (every access checks the shadow
# of its address), and more so on a busy machine, so its tree allows five
# times as long (600 s for most tests, as scripts/test-tsan gives a test
# without a limit of its own); a hang is still cut off.
function(mivo_test_timeout out seconds)
  if("thread" IN_LIST MIVO_SANITIZE)
    math(EXPR seconds "${seconds} * 5")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

function(mivo_test_binary name)
  cmake_parse_arguments(ARG "" "DIR;TIMEOUT;WRAPPER" "LIBS;LABELS;ENVIRONMENT"
                        ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${ARG_DIR}/*_test.cpp")
  if(NOT _tests)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  mivo_test_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
  add_executable(${name} ${_tests})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} mivo_testing
                        GTest::gmock GTest::gtest_main Threads::Threads)
  if(ARG_WRAPPER)
    set_target_properties(${name} PROPERTIES
                          CROSSCOMPILING_EMULATOR ${ARG_WRAPPER})
  endif()
  if(ARG_ENVIRONMENT)
    # An empty LABELS value would swallow the next property's name.
    set(_labels)
    if(ARG_LABELS)
      set(_labels LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}"
                 FIXTURES_REQUIRED mivo_tempdir
                 ENVIRONMENT_MODIFICATION ${MIVO_TEST_TMPDIR_ENV} ${_labels})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} FIXTURES_REQUIRED mivo_tempdir
                 ENVIRONMENT_MODIFICATION ${MIVO_TEST_TMPDIR_ENV}
                 LABELS "${ARG_LABELS}")
  endif()
endfunction()

# mivo_shared_library(NAME VERSION_SCRIPT <file> SOURCES ... LIBS ...)
# Both deliverables carry their own copy of the base library. Hidden
# visibility, --exclude-libs and -Bsymbolic keep each copy private, so that
# one process can load both without their singletons and callbacks merging.
function(mivo_shared_library name)
  cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE
    "-Wl,--version-script=${ARG_VERSION_SCRIPT}"
    "-Wl,--exclude-libs,ALL" "-Wl,-Bsymbolic" "-Wl,--no-undefined")
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${ARG_VERSION_SCRIPT})
endfunction()
