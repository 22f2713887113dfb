# mivo_proto_library(NAME PROTO <file.proto>): the message classes of one
# schema, generated at build time by the system's protoc into a static
# position-independent library on the protobuf lite runtime. Nothing
# generated is committed. Code includes the header by its path from the
# source root, e.g. "kernel/modules/dns/mivons.pb.h".
#
# The shared libraries link their static parts with --exclude-libs,ALL and a
# version script, so no symbol of the messages or of the runtime they pull in
# escapes a deliverable.
find_package(Protobuf REQUIRED GLOBAL)

function(mivo_proto_library name)
  cmake_parse_arguments(ARG "" "PROTO" "" ${ARGN})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(_root ${CMAKE_BINARY_DIR}/proto)
  set(_out ${_root}/${_rel})
  file(MAKE_DIRECTORY ${_out})
  add_library(${name} STATIC ${ARG_PROTO})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  protobuf_generate(TARGET ${name} LANGUAGE cpp PROTOC_OUT_DIR ${_out})
  # Generated code is not ours to keep warning-free.
  target_compile_options(${name} PRIVATE -w)
  target_include_directories(${name} PUBLIC ${_root} PRIVATE ${_out})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf-lite)
endfunction()
