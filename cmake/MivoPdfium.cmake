# pdfium for the document library: the prebuilt library that scripts/setup
# places in .deps/pdfium (checked against its digest there, so that file is
# never changed), staged into the build tree under a name of the project's
# own with a versioned SONAME. A runtime package takes lib*.so.* and leaves
# lib*.so to the development one; under the upstream SONAME, libpdfium.so,
# the document library's runtime package would lack it. The copy's SONAME
# is what the document library records as needed, so it is the one name the
# copy is installed and loaded under.
#
# The document library does not link the copy: it loads it privately at run
# time and calls it through function handles (docs/content/
# mivo_pdfium_library.h), so that an application's own pdfium and the
# library's never reach each other. For that the staged copy is also marked
# to bind its internal references to its own names (DF_SYMBOLIC, by
# mivo_elf_bind_to_itself.py): pdfium calls several of its exported names
# itself (FreeType's, operator new and delete, some FPDF_ functions), and
# without the mark those calls would go to whichever pdfium the process
# loaded first.
#
# Defines:
#   MIVO_PDFIUM_LIBRARY, MIVO_PDFIUM_SONAME: the staged file and its SONAME;
#   mivo_pdfium: the imported library, for tests and benchmarks that call
#     pdfium themselves to draw reference renders (visible to the whole tree;
#     the document library's code in those programs finds the same file
#     already loaded and shares it);
#   mivo_pdfium_loader: what code that loads the copy needs: libdl, and a
#     program of the build tree that carries that code itself also links the
#     copy, so that the code finds it already loaded, by its SONAME (a
#     sanitizer's dlopen searches no RUNPATH of the program's).

set(_mivo_pdfium_upstream ${CMAKE_SOURCE_DIR}/.deps/pdfium/libpdfium.so)
if(NOT EXISTS ${_mivo_pdfium_upstream})
  message(FATAL_ERROR "${_mivo_pdfium_upstream} is missing: run scripts/setup")
endif()
find_program(MIVO_PATCHELF patchelf)
if(NOT MIVO_PATCHELF)
  message(FATAL_ERROR "patchelf is missing: run scripts/setup")
endif()
find_program(MIVO_PYTHON3 python3)
if(NOT MIVO_PYTHON3)
  message(FATAL_ERROR "python3 is missing: run scripts/setup")
endif()
# Staged in the build folder of the directory that includes this file, the
# one the document library is built in: there the library finds it beside
# itself, as it does when installed.
set(MIVO_PDFIUM_DIR ${CMAKE_CURRENT_BINARY_DIR})

set(MIVO_PDFIUM_SONAME libmivopdfium.so.0)
set(MIVO_PDFIUM_LIBRARY ${MIVO_PDFIUM_DIR}/${MIVO_PDFIUM_SONAME})
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
             CMAKE_CONFIGURE_DEPENDS ${_mivo_pdfium_upstream})

# Runs one step on the scratch copy (the command in the arguments after
# WHY); a step that fails removes the copy and stops the configuration.
function(_mivo_pdfium_stage why)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    file(REMOVE ${_mivo_pdfium_scratch})
    message(FATAL_ERROR "${why}: ${error}")
  endif()
endfunction()

# Staged at configure time: an imported library cannot wait on a build step.
# The stamp holds the digest of the upstream file the copy was made from
# (npm gives every file the same date, so dates cannot tell a new pdfium)
# and the name of the way it was staged, so a copy staged another way is
# staged again. The copy is patched under a scratch name and renamed, so an
# interrupted run never leaves a half-patched library behind.
file(SHA256 ${_mivo_pdfium_upstream} _mivo_pdfium_digest)
string(APPEND _mivo_pdfium_digest " soname+bound-to-itself")
set(_mivo_pdfium_stamp ${MIVO_PDFIUM_LIBRARY}.source-sha256)
set(_mivo_pdfium_staged_digest "")
if(EXISTS ${MIVO_PDFIUM_LIBRARY} AND EXISTS ${_mivo_pdfium_stamp})
  file(READ ${_mivo_pdfium_stamp} _mivo_pdfium_staged_digest)
endif()
if(NOT _mivo_pdfium_staged_digest STREQUAL _mivo_pdfium_digest)
  set(_mivo_pdfium_scratch ${MIVO_PDFIUM_LIBRARY}.staging)
  file(MAKE_DIRECTORY ${MIVO_PDFIUM_DIR})
  file(COPY_FILE ${_mivo_pdfium_upstream} ${_mivo_pdfium_scratch})
  _mivo_pdfium_stage("patchelf could not set pdfium's SONAME"
    ${MIVO_PATCHELF} --set-soname ${MIVO_PDFIUM_SONAME} ${_mivo_pdfium_scratch})
  _mivo_pdfium_stage("pdfium could not be bound to itself"
    ${MIVO_PYTHON3} -B ${CMAKE_CURRENT_LIST_DIR}/mivo_elf_bind_to_itself.py
    ${_mivo_pdfium_scratch})
  file(RENAME ${_mivo_pdfium_scratch} ${MIVO_PDFIUM_LIBRARY})
  file(WRITE ${_mivo_pdfium_stamp} ${_mivo_pdfium_digest})
endif()

add_library(mivo_pdfium SHARED IMPORTED GLOBAL)
set_target_properties(mivo_pdfium PROPERTIES
  IMPORTED_LOCATION ${MIVO_PDFIUM_LIBRARY}
  IMPORTED_SONAME ${MIVO_PDFIUM_SONAME})

add_library(mivo_pdfium_loader INTERFACE)
target_link_libraries(mivo_pdfium_loader INTERFACE ${CMAKE_DL_LIBS})
target_link_libraries(mivo_pdfium_loader INTERFACE
  "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:mivo_pdfium>")
