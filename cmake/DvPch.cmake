# Precompiled headers. A large schema header costs several seconds of
# parsing in every file that includes it (the sales document's alone takes
# about six), so packages built on one of them reuse a header compiled once
# per family:
#
#   vendas    the sales document with company, config, product and people
#   fiscal    the fiscal note with the same companions
#   terminal  the sync envelope, which carries both of the above and users
#   testes    the standard library, Abseil, JSON and GoogleTest: every test
#             program without a schema family of its own
#   protobuf  protobuf's runtime headers: the generated schema code itself,
#             where they are most of a small schema's compile
#   comum     the standard library, Abseil and protobuf's runtime: every
#             hand-written library without a schema family, and the files of
#             a family's library that include none of its schemas
#
# A package opts in with `PCH <family>` on dv_library or dv_test; dv_library
# takes `comum` and dv_test `testes` when they name none. A file of a family's
# target that does not include the family's schemas builds on the fallback
# header instead (`comum` for libraries, `testes` for test programs). A
# family header is compiled with no definitions beyond its own (GoogleTest's
# for `testes`), so every user can load it whatever definitions its
# dependencies add.
option(DV_PCH "Reuse precompiled headers" ON)
set(DV_PCH_DIR ${CMAKE_BINARY_DIR}/pch)

set(DV_PCH_COMMON apps/org/org.pb.h apps/config/config.pb.h
  apps/estoque/produto/produto.pb.h apps/person/person.pb.h)
set(DV_PCH_COMMON_DEPS org_proto config_proto produto_proto person_proto)
set(DV_PCH_TESTES algorithm atomic chrono filesystem fstream functional map memory mutex optional
  set sstream string string_view thread utility vector absl/status/status.h
  absl/status/statusor.h absl/strings/str_cat.h absl/time/time.h nlohmann/json.hpp gtest/gtest.h)
# What most hand-written files include from outside the tree: a 20-line file
# that includes one schema and the time helpers reads 285,000 lines, and its
# compile is mostly parsing them (5.2 s of CPU, 2.9 s on this header). JSON's
# header stays out: loaded from a compiled header it costs 0.7 s in every
# file, parsed 2 s in the 40 % of the files that include it.
set(DV_PCH_COMUM algorithm atomic chrono cmath cstdint cstdio cstdlib cstring filesystem fstream
  functional map memory mutex optional set sstream string string_view thread utility variant vector
  absl/status/status.h absl/status/statusor.h absl/strings/ascii.h absl/strings/match.h
  absl/strings/numbers.h absl/strings/str_cat.h absl/strings/str_format.h absl/strings/str_join.h
  absl/strings/str_split.h absl/time/civil_time.h absl/time/clock.h absl/time/time.h
  google/protobuf/util/json_util.h google/protobuf/util/time_util.h)
# What the generated .pb.h/.pb.cc files include from protobuf (protoc 3.21).
set(DV_PCH_PROTOBUF algorithm limits string google/protobuf/io/coded_stream.h
  google/protobuf/arena.h google/protobuf/arenastring.h google/protobuf/generated_message_util.h
  google/protobuf/metadata_lite.h google/protobuf/generated_message_reflection.h
  google/protobuf/message.h google/protobuf/repeated_field.h google/protobuf/extension_set.h
  google/protobuf/generated_enum_reflection.h google/protobuf/unknown_field_set.h
  google/protobuf/generated_message_bases.h google/protobuf/map.h google/protobuf/map_entry.h
  google/protobuf/map_field_inl.h google/protobuf/timestamp.pb.h google/protobuf/descriptor.h
  google/protobuf/reflection_ops.h google/protobuf/wire_format.h google/protobuf/wire_format_lite.h)

# dv_pch_family(NAME [SCHEMAS ... DEPS ...] [SYSTEM ...] [DEFINITIONS ...]):
# an object library that only compiles the family's header: generated schema
# headers (with the common companions) or system headers.
function(dv_pch_family name)
  if(NOT DV_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SCHEMAS;DEPS;SYSTEM;DEFINITIONS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/dv_pch_${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// compiles the ${name} headers once\n")
  add_library(dv_pch_${name} OBJECT ${source})
  # Its one file must use the header: a target whose files all skip it never
  # makes it, and a fresh configure then fails for every target reusing it.
  set(includes "")
  if(ARG_SCHEMAS)
    # Only the generated headers and their folder: linking the schema
    # libraries would bring their users' definitions along, and a header
    # compiled with a macro its user lacks is refused.
    target_include_directories(dv_pch_${name} PRIVATE ${DV_PROTO_OUT})
    add_dependencies(dv_pch_${name} ${ARG_DEPS} ${DV_PCH_COMMON_DEPS})
    foreach(header IN LISTS ARG_SCHEMAS DV_PCH_COMMON)
      string(APPEND includes "#include \"${header}\"\n")
    endforeach()
  endif()
  foreach(header IN LISTS ARG_SYSTEM)
    string(APPEND includes "#include <${header}>\n")
  endforeach()
  target_compile_definitions(dv_pch_${name} PRIVATE ${ARG_DEFINITIONS})
  # Users mostly build with threads (gtest, gRPC); a header compiled without
  # _REENTRANT would be refused by them.
  target_compile_options(dv_pch_${name} PRIVATE -pthread)
  # Clang stamps its compiled header with the time it was built and refuses
  # it, and the compiler cache its users, once the stamp differs.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(dv_pch_${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  file(CONFIGURE OUTPUT ${DV_PCH_DIR}/dv_pch_${name}.h CONTENT "${includes}")
  # Named through the include path, not by its absolute path: the compiled
  # header and every file built on it are then the same in any checkout, and
  # the compiler cache serves them to a second one.
  target_include_directories(dv_pch_${name} PRIVATE ${DV_PCH_DIR})
  target_precompile_headers(dv_pch_${name} PRIVATE "<dv_pch_${name}.h>")
  if(DV_PCH_LAUNCHER)
    set_target_properties(dv_pch_${name} PROPERTIES CXX_COMPILER_LAUNCHER "${DV_PCH_LAUNCHER}")
  endif()
endfunction()

# Makes `target` reuse the family's compiled header (see dv_library/dv_test),
# in those of its files that include one of the family's schemas, directly or
# through the tree's headers: loading a header of several hundred megabytes
# costs a file that needs none of it more than parsing what it does include.
# The sources are sorted at the end of the configuration (DvUnity.cmake).
function(dv_use_pch target family)
  if(NOT DV_PCH OR NOT family OR family STREQUAL "NONE")
    return()
  endif()
  if(NOT family MATCHES "^(vendas|fiscal|terminal|testes|protobuf|comum)$")
    message(FATAL_ERROR "${target}: unknown precompiled header family '${family}'")
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  target_include_directories(${target} PRIVATE ${DV_PCH_DIR})
  set_target_properties(${target} PROPERTIES DV_PCH_FAMILY ${family})
  # The header of the files that include none of the family's schemas.
  get_target_property(type ${target} TYPE)
  if(family MATCHES "^(testes|protobuf|comum)$")
    set_target_properties(${target} PROPERTIES DV_PCH_FALLBACK "")
  elseif(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES DV_PCH_FALLBACK testes)
  else()
    set_target_properties(${target} PROPERTIES DV_PCH_FALLBACK comum)
  endif()
  get_target_property(registered ${target} DV_FINISH_REGISTERED)
  if(NOT registered)
    dv_finish_target(${target} 1)
  endif()
endfunction()

# The schema headers whose inclusion makes a file worth building on a family's
# compiled header ("testes" serves every test file, "protobuf" every generated
# one, "comum" every hand-written one).
set(DV_PCH_USES_vendas apps/vendas/pedido/pedido.pb.h ${DV_PCH_COMMON})
set(DV_PCH_USES_fiscal apps/dfe/nfe/nfe.pb.h ${DV_PCH_COMMON})
set(DV_PCH_USES_terminal apps/sync/sync.pb.h apps/vendas/pedido/pedido.pb.h apps/dfe/nfe/nfe.pb.h
  ${DV_PCH_COMMON})

# _dv_includes(FILE OUT): the quoted includes of FILE and, through the
# tree's own headers, of what they include (remembered across calls).
function(_dv_includes file out)
  string(MD5 key "${file}")
  get_property(known GLOBAL PROPERTY DV_INCLUDES_${key} SET)
  if(known)
    get_property(result GLOBAL PROPERTY DV_INCLUDES_${key})
    set(${out} "${result}" PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY DV_INCLUDES_${key} "")
  set(result "")
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(dir "${file}" DIRECTORY)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
    list(APPEND result "${inc}")
    set(path "")
    if(EXISTS "${dir}/${inc}" AND NOT IS_DIRECTORY "${dir}/${inc}")
      set(path "${dir}/${inc}")
    elseif(EXISTS "${PROJECT_SOURCE_DIR}/${inc}" AND NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${inc}")
      set(path "${PROJECT_SOURCE_DIR}/${inc}")
    endif()
    if(path)
      _dv_includes("${path}" more)
      list(APPEND result ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set_property(GLOBAL PROPERTY DV_INCLUDES_${key} "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# _dv_uses_pch(FILE FAMILY OUT): whether FILE includes one of the family's schemas.
function(_dv_uses_pch file family out)
  if(family MATCHES "^(testes|protobuf|comum)$")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  _dv_includes("${file}" includes)
  foreach(header IN LISTS DV_PCH_USES_${family})
    if(header IN_LIST includes)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()
