# Schema compilation. Every .proto lives under pb/ at its import path
# ("apps/vendas/pedido/pedido.proto") and compiles into one static library per
# proto package. Generated headers land in ${DV_PROTO_OUT} under the same path.
set(DV_PROTO_OUT ${CMAKE_BINARY_DIR}/pb)
set(DV_PROTO_ROOT ${PROJECT_SOURCE_DIR}/pb)
file(MAKE_DIRECTORY ${DV_PROTO_OUT})
find_program(DV_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# Generated code is compiled for size: the messages keep their full
# descriptors, reflection and JSON form, and parsing and serialising go
# through the reflection-driven code instead of code written out per field
# (about a third of the compile time). The schemas that declare custom
# options (google/api/*, plugins/*) keep the fast form: their extensions are
# parsed while the generated descriptors are being built, and compiled for
# size that parse waits on the pool being built (a program hung at start).
set(DV_PROTO_FAST_PATTERN "^(google/api|plugins)/")
# The optimised builds also write out the code of the counter's hot records
# (the sale, the note and its taxes, the product): copying, clearing and
# merging them by reflection was a large part of a sale's and a note's CPU.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  set(DV_PROTO_HOT_PATTERN
    "^apps/(vendas/pedido/pedido|dfe/nfe/(nfe|impostos)|estoque/produto/produto)\\.proto$")
else()
  set(DV_PROTO_HOT_PATTERN "^$")
endif()

# dv_proto_library(NAME
#   PROTOS <import paths>        files under ROOT (default pb/)
#   [ROOT <dir>]                 where the PROTOS live
#   [DEPS <proto libraries>]     libraries of the imported schemas
#   [GRPC <import paths>])       also build NAME_grpc with the stubs of the
#                                services these PROTOS declare, for a gRPC
#                                client (the server's dispatch is generic)
function(dv_proto_library name)
  cmake_parse_arguments(ARG "" "ROOT" "PROTOS;DEPS;GRPC" ${ARGN})
  if(NOT ARG_ROOT)
    set(ARG_ROOT ${DV_PROTO_ROOT})
  endif()
  set(srcs)
  set(grpc_srcs)
  foreach(proto ${ARG_PROTOS})
    string(REGEX REPLACE "\\.proto$" "" stem ${proto})
    set(pb_cc ${DV_PROTO_OUT}/${stem}.pb.cc)
    set(pb_h ${DV_PROTO_OUT}/${stem}.pb.h)
    if(proto MATCHES "${DV_PROTO_FAST_PATTERN}")
      set(cpp_out ${DV_PROTO_OUT})
    elseif(proto MATCHES "${DV_PROTO_HOT_PATTERN}")
      set(cpp_out speed:${DV_PROTO_OUT})
    else()
      set(cpp_out code_size:${DV_PROTO_OUT})
    endif()
    # A package named by a C++ keyword ("apps.message.template") gets the
    # namespace newer protoc versions give it (a trailing "_"); its
    # descriptors keep the package's own name.
    set(keyword_fix)
    if(proto MATCHES "^apps/message/template/")
      set(keyword_fix COMMAND ${CMAKE_COMMAND} -DPB_CC=${pb_cc} -DPB_H=${pb_h}
        -P ${CMAKE_SOURCE_DIR}/cmake/DvProtoKeyword.cmake)
    endif()
    add_custom_command(
      OUTPUT ${pb_cc} ${pb_h}
      COMMAND protobuf::protoc
        --proto_path=${DV_PROTO_ROOT} --proto_path=${DV_GOOGLEAPIS_DIR}
        --proto_path=${Protobuf_INCLUDE_DIRS} --proto_path=${ARG_ROOT}
        --cpp_out=${cpp_out} ${ARG_ROOT}/${proto}
      ${keyword_fix}
      DEPENDS ${ARG_ROOT}/${proto} protobuf::protoc
      COMMENT "protoc ${proto}" VERBATIM)
    list(APPEND srcs ${pb_cc})
  endforeach()
  foreach(proto ${ARG_GRPC})
    if(NOT proto IN_LIST ARG_PROTOS)
      message(FATAL_ERROR "${name}: GRPC ${proto} is not one of its PROTOS")
    endif()
    string(REGEX REPLACE "\\.proto$" "" stem ${proto})
    set(grpc_cc ${DV_PROTO_OUT}/${stem}.grpc.pb.cc)
    add_custom_command(
      OUTPUT ${grpc_cc} ${DV_PROTO_OUT}/${stem}.grpc.pb.h
      COMMAND protobuf::protoc
        --proto_path=${DV_PROTO_ROOT} --proto_path=${DV_GOOGLEAPIS_DIR}
        --proto_path=${Protobuf_INCLUDE_DIRS} --proto_path=${ARG_ROOT}
        --grpc_out=${DV_PROTO_OUT} --plugin=protoc-gen-grpc=${DV_GRPC_CPP_PLUGIN}
        ${ARG_ROOT}/${proto}
      DEPENDS ${ARG_ROOT}/${proto} protobuf::protoc
      COMMENT "grpc ${proto}" VERBATIM)
    list(APPEND grpc_srcs ${grpc_cc})
  endforeach()
  list(LENGTH srcs count)
  if(DV_UNITY AND count GREATER 1)
    # The files of one library compile as one: the imports and protobuf's
    # headers they share are parsed once. Each file names two tables of its
    # own at file scope with the same names as the others': renamed per file.
    set(text "// Generated: the schema files of ${name} compiled together.\n")
    foreach(pb_cc IN LISTS srcs)
      file(RELATIVE_PATH rel ${DV_PROTO_OUT} ${pb_cc})
      string(REGEX REPLACE "\\.cc$" ".h" rel_h ${rel})
      string(APPEND text "#include \"${rel_h}\"\n")
    endforeach()
    set(i 0)
    foreach(pb_cc IN LISTS srcs)
      file(RELATIVE_PATH rel ${DV_PROTO_OUT} ${pb_cc})
      string(APPEND text "#define schemas dv_schemas_${i}\n"
        "#define file_default_instances dv_file_default_instances_${i}\n"
        "#include \"${rel}\"\n#undef schemas\n#undef file_default_instances\n")
      math(EXPR i "${i} + 1")
    endforeach()
    set(unity ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_pb.cpp)
    file(CONFIGURE OUTPUT ${unity} CONTENT "${text}")
    set_source_files_properties(${srcs} PROPERTIES HEADER_FILE_ONLY ON)
    set_source_files_properties(${unity} PROPERTIES DV_PCH_USE TRUE)
    list(APPEND srcs ${unity})
  endif()
  # The generated files include their imports from the build folder, where
  # the scan of includes (DvUnity.cmake) does not look: each builds on the
  # library's compiled header, as when a first configure finds none of them.
  set_source_files_properties(${srcs} PROPERTIES DV_PCH_USE TRUE)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${DV_PROTO_OUT})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  # Generated code is not ours to keep warning-free.
  target_compile_options(${name} PRIVATE -w)
  # protobuf's own headers compiled once (DvPch.cmake); a package may move its
  # schemas onto a schema family's header instead.
  dv_use_pch(${name} protobuf)
  if(grpc_srcs)
    set_source_files_properties(${grpc_srcs} PROPERTIES DV_PCH_USE TRUE)
    add_library(${name}_grpc STATIC ${grpc_srcs})
    target_link_libraries(${name}_grpc PUBLIC ${name} gRPC::grpc++)
    target_compile_options(${name}_grpc PRIVATE -w)
    dv_use_pch(${name}_grpc protobuf)
  endif()
endfunction()

# dv_link_schemas(TARGET <proto libraries>): links schema libraries whole, so
# that descriptors of messages no code names still reach the generated pool
# (the gateway, reflection and Any need them).
function(dv_link_schemas target)
  dv_test_program(${target} program)
  foreach(lib ${ARGN})
    if(program STREQUAL target)
      target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    else()
      # A test program links the same library plainly for its other files,
      # and CMake refuses one item with two link features.
      target_link_options(${program} PRIVATE
        "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
      target_link_libraries(${program} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()
