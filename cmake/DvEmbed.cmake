# dv_embed_folder(TARGET NAME FOLDER [BASE dir]): builds the files of FOLDER
# into TARGET as bytes (binary-safe), under their "/"-separated paths
# relative to BASE (default: the current source folder, so FOLDER "templates"
# gives "templates/nfe/Nfe.xml"), in lexical order. The generated source
# defines `const dv::file::EmbeddedFS& NAME()` in the global namespace
# (declare it where used); it is regenerated when a file changes, and the
# folder is re-read when a file is added or removed.
set(DV_EMBED_GEN ${CMAKE_CURRENT_LIST_DIR}/DvEmbedGen.cmake)

function(dv_embed_folder target)
  dv_test_program(${target} program)
  cmake_parse_arguments(ARG "" "NAME;FOLDER;BASE" "" ${ARGN})
  if(NOT ARG_BASE)
    set(ARG_BASE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${ARG_BASE}/${ARG_FOLDER}/*")
  list(SORT files)
  set(rel_files "")
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${ARG_BASE} ${f})
    list(APPEND rel_files ${rel})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_embed.cpp)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_embed.files)
  string(REPLACE ";" "\n" list_text "${rel_files}")
  file(WRITE ${list_file}.tmp "${list_text}\n")
  file(COPY_FILE ${list_file}.tmp ${list_file} ONLY_IF_DIFFERENT)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DBASE=${ARG_BASE} -DLIST=${list_file}
            -DNAME=${ARG_NAME} -P ${DV_EMBED_GEN}
    DEPENDS ${files} ${list_file} ${DV_EMBED_GEN}
    COMMENT "Embedding ${ARG_FOLDER} as ${ARG_NAME}"
    VERBATIM)
  target_sources(${program} PRIVATE ${out})
  target_link_libraries(${program} PUBLIC dv_file)
  if(NOT program STREQUAL target)
    # A test program is made in the top-level folder: a target of this folder
    # runs the command (one of another folder only assumes the file exists).
    add_custom_target(${ARG_NAME}_embed DEPENDS ${out})
    add_dependencies(${program} ${ARG_NAME}_embed)
  endif()
endfunction()
