# libFuzzer targets and their seed corpora.
#
# mivo_fuzz_target(NAME <name> SOURCES <files...> LIBS <libs...>
#                  CORPUS <seed folder> [ENV <VAR=value>...])
#
# SOURCES define `extern "C" int LLVMFuzzerTestOneInput(const uint8_t*,
# size_t)` (and may define LLVMFuzzerInitialize). The CORPUS folder holds the
# seed inputs, one file each, committed beside the target.
#
# - Ordinary builds make `<name>_replay`, which feeds every seed through the
#   entry point under the build's sanitizers, and register it with CTest as
#   `<name>.corpus`. ENV sets the environment of that test; note that an
#   ASAN_OPTIONS given here replaces the one of the calling shell as a whole.
# - Fuzz builds (clang, -DMIVO_FUZZ=ON; see scripts/fuzz) make the libFuzzer
#   program `<name>` and record its seed folder for scripts/fuzz. Every
#   library of such a build is compiled with coverage instrumentation.

set(MIVO_FUZZ_TARGET_DIR ${CMAKE_BINARY_DIR}/fuzz-targets)

function(mivo_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT IS_DIRECTORY "${ARG_CORPUS}")
    message(FATAL_ERROR "fuzz target ${ARG_NAME}: no seed folder ${ARG_CORPUS}")
  endif()
  if(MIVO_FUZZ_ENABLED)
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
    # Line 1: the program; line 2: its seed folder.
    file(GENERATE OUTPUT ${MIVO_FUZZ_TARGET_DIR}/${ARG_NAME}
         CONTENT "$<TARGET_FILE:${ARG_NAME}>\n${ARG_CORPUS}\n")
    return()
  endif()
  add_executable(${ARG_NAME}_replay ${ARG_SOURCES}
                 ${CMAKE_SOURCE_DIR}/testing/fuzz/mivo_fuzz_replay_main.cpp)
  target_link_libraries(${ARG_NAME}_replay PRIVATE ${ARG_LIBS})
  add_test(NAME ${ARG_NAME}.corpus
           COMMAND ${ARG_NAME}_replay ${ARG_CORPUS})
  mivo_test_timeout(_timeout 300)
  set_tests_properties(${ARG_NAME}.corpus PROPERTIES TIMEOUT ${_timeout}
                       FIXTURES_REQUIRED mivo_tempdir
                       ENVIRONMENT_MODIFICATION ${MIVO_TEST_TMPDIR_ENV})
  if(ARG_ENV)
    set_tests_properties(${ARG_NAME}.corpus PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()
