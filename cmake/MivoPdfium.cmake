# pdfium for the document library: the prebuilt library that scripts/setup
# places in .deps/pdfium (checked against its digest there, so that file is
# never changed), staged into the build tree under a name of the project's
# own with a versioned SONAME. A runtime package takes lib*.so.* and leaves
# lib*.so to the development one; under the upstream SONAME, libpdfium.so,
# the document library's runtime package would lack it. The copy's SONAME
# is what the document library records as needed, so it is the one name the
# copy is installed and found under.
#
# Defines the imported target mivo_pdfium (visible to the whole tree, so
# tests that draw reference renders share the document library's copy
# rather than loading a second pdfium into the process) and
# MIVO_PDFIUM_LIBRARY, the staged file.

set(_mivo_pdfium_upstream ${CMAKE_SOURCE_DIR}/.deps/pdfium/libpdfium.so)
if(NOT EXISTS ${_mivo_pdfium_upstream})
  message(FATAL_ERROR "${_mivo_pdfium_upstream} is missing: run scripts/setup")
endif()
find_program(MIVO_PATCHELF patchelf)
if(NOT MIVO_PATCHELF)
  message(FATAL_ERROR "patchelf is missing: run scripts/setup")
endif()

set(MIVO_PDFIUM_SONAME libmivopdfium.so.0)
set(MIVO_PDFIUM_LIBRARY ${CMAKE_BINARY_DIR}/pdfium/${MIVO_PDFIUM_SONAME})
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
             CMAKE_CONFIGURE_DEPENDS ${_mivo_pdfium_upstream})

# Staged at configure time: an imported library cannot wait on a build step.
# The stamp holds the digest of the upstream file the copy was made from
# (npm gives every file the same date, so dates cannot tell a new pdfium).
# The copy is patched under a scratch name and renamed, so an interrupted
# run never leaves a half-patched library behind.
file(SHA256 ${_mivo_pdfium_upstream} _mivo_pdfium_digest)
set(_mivo_pdfium_stamp ${MIVO_PDFIUM_LIBRARY}.source-sha256)
set(_mivo_pdfium_staged_digest "")
if(EXISTS ${MIVO_PDFIUM_LIBRARY} AND EXISTS ${_mivo_pdfium_stamp})
  file(READ ${_mivo_pdfium_stamp} _mivo_pdfium_staged_digest)
endif()
if(NOT _mivo_pdfium_staged_digest STREQUAL _mivo_pdfium_digest)
  set(_mivo_pdfium_scratch ${MIVO_PDFIUM_LIBRARY}.staging)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/pdfium)
  file(COPY_FILE ${_mivo_pdfium_upstream} ${_mivo_pdfium_scratch})
  execute_process(
    COMMAND ${MIVO_PATCHELF} --set-soname ${MIVO_PDFIUM_SONAME}
            ${_mivo_pdfium_scratch}
    RESULT_VARIABLE _mivo_pdfium_result
    ERROR_VARIABLE _mivo_pdfium_error)
  if(NOT _mivo_pdfium_result EQUAL 0)
    file(REMOVE ${_mivo_pdfium_scratch})
    message(FATAL_ERROR "patchelf could not set pdfium's SONAME: ${_mivo_pdfium_error}")
  endif()
  file(RENAME ${_mivo_pdfium_scratch} ${MIVO_PDFIUM_LIBRARY})
  file(WRITE ${_mivo_pdfium_stamp} ${_mivo_pdfium_digest})
endif()

add_library(mivo_pdfium SHARED IMPORTED GLOBAL)
set_target_properties(mivo_pdfium PROPERTIES
  IMPORTED_LOCATION ${MIVO_PDFIUM_LIBRARY}
  IMPORTED_SONAME ${MIVO_PDFIUM_SONAME})
