# Schema compilation. Every .proto lives under pb/ at its import path
# ("apps/vendas/pedido/pedido.proto") and compiles into one static library per
# proto package. Generated headers land in ${DV_PROTO_OUT} under the same path.
set(DV_PROTO_OUT ${CMAKE_BINARY_DIR}/pb)
set(DV_PROTO_ROOT ${PROJECT_SOURCE_DIR}/pb)
file(MAKE_DIRECTORY ${DV_PROTO_OUT})
find_program(DV_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# dv_proto_library(NAME
#   PROTOS <import paths>        files under ROOT (default pb/)
#   [ROOT <dir>]                 where the PROTOS live
#   [DEPS <proto libraries>]     libraries of the imported schemas
#   [GRPC])                      also build NAME_grpc with the service stubs
function(dv_proto_library name)
  cmake_parse_arguments(ARG "GRPC" "ROOT" "PROTOS;DEPS" ${ARGN})
  if(NOT ARG_ROOT)
    set(ARG_ROOT ${DV_PROTO_ROOT})
  endif()
  set(srcs)
  set(grpc_srcs)
  foreach(proto ${ARG_PROTOS})
    string(REGEX REPLACE "\\.proto$" "" stem ${proto})
    set(pb_cc ${DV_PROTO_OUT}/${stem}.pb.cc)
    set(pb_h ${DV_PROTO_OUT}/${stem}.pb.h)
    add_custom_command(
      OUTPUT ${pb_cc} ${pb_h}
      COMMAND protobuf::protoc
        --proto_path=${DV_PROTO_ROOT} --proto_path=${DV_GOOGLEAPIS_DIR}
        --proto_path=${Protobuf_INCLUDE_DIRS} --proto_path=${ARG_ROOT}
        --cpp_out=${DV_PROTO_OUT} ${ARG_ROOT}/${proto}
      DEPENDS ${ARG_ROOT}/${proto} protobuf::protoc
      COMMENT "protoc ${proto}" VERBATIM)
    list(APPEND srcs ${pb_cc})
    if(ARG_GRPC)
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
    endif()
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${DV_PROTO_OUT})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  # Generated code is not ours to keep warning-free.
  target_compile_options(${name} PRIVATE -w)
  if(ARG_GRPC)
    add_library(${name}_grpc STATIC ${grpc_srcs})
    target_link_libraries(${name}_grpc PUBLIC ${name} gRPC::grpc++)
    target_compile_options(${name}_grpc PRIVATE -w)
  endif()
endfunction()

# dv_link_schemas(TARGET <proto libraries>): links schema libraries whole, so
# that descriptors of messages no code names still reach the generated pool
# (the gateway, reflection and Any need them).
function(dv_link_schemas target)
  foreach(lib ${ARGN})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()
