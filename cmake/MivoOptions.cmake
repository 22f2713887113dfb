# Compiler and linker settings shared by every target of the tree.

set(MIVO_SANITIZE "" CACHE STRING
    "Sanitizers to build with: empty, 'address;undefined' or 'thread'")

add_compile_options(
  -Wall -Wextra -Werror=format -Wno-unused-parameter
  -fvisibility=hidden
  $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
add_compile_definitions(_GNU_SOURCE _FILE_OFFSET_BITS=64)

if(MIVO_SANITIZE)
  list(JOIN MIVO_SANITIZE "," _mivo_sanitizers)
  add_compile_options(-fsanitize=${_mivo_sanitizers} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_mivo_sanitizers})
  if("undefined" IN_LIST MIVO_SANITIZE)
    # A sanitizer finding must fail the test that caused it.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# Fuzz builds (scripts/fuzz): clang only. Coverage instrumentation goes into
# every library so the fuzzer sees into the decoders it drives.
option(MIVO_FUZZ "Build the libFuzzer targets instead of their corpus replays" OFF)
set(MIVO_FUZZ_ENABLED OFF)
if(MIVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MIVO_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  set(MIVO_FUZZ_ENABLED ON)
  add_compile_options(-fsanitize=fuzzer-no-link
    -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/testing/fuzz/sanitizer-ignorelist.txt)
endif()

# The install checks build a plain program, with no sanitizer, against an
# installed tree. A sanitizer build cannot serve it (its libraries need the
# sanitizer's runtime first in the process), so there they install the
# optimised tree that scripts/build-release builds and the install command
# installs; scripts/test builds it before the tests run.
if(MIVO_SANITIZE)
  set(_mivo_install_tree ${CMAKE_SOURCE_DIR}/build/demo)
else()
  set(_mivo_install_tree ${CMAKE_BINARY_DIR})
endif()
set(MIVO_INSTALL_CHECK_TREE ${_mivo_install_tree} CACHE PATH
    "Built tree whose installation the install checks try")
