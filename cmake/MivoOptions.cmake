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
