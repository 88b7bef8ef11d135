# Unity builds and the attachment of precompiled headers, decided per target
# once every directory has added its sources.
#
# A library or test program compiles its hand-written files in batches: one
# generated file per batch includes several of them, so the headers they share
# are parsed once per batch instead of once per file. `UNITY <n>` on dv_library
# or dv_test sets the batch size (DV_UNITY_BATCH by default; 1 turns batching
# off for the target). Files that build on the target's precompiled header and
# files that do not are batched apart. The batches include the files by their
# path from the checkout's root, so they read the same in any checkout and the
# compiler cache serves them to a second one.
#
# Every file of a batch shares one translation unit with the others: names
# local to a file (an anonymous namespace, `static`) must not repeat within a
# package. Shared helpers live in their package's header, or in number/ and
# types/ for the ones the whole tree uses.
option(DV_UNITY "Compile files in batches" ON)
# 16 files: two batches of a terminal library's 8 files cost 108 s of CPU, the
# same 16 files in one 73 s. A build folder still holding the former default
# of 8 is moved to it.
if(NOT DEFINED CACHE{DV_UNITY_BATCH} OR "$CACHE{DV_UNITY_BATCH}" STREQUAL "8")
  set(DV_UNITY_BATCH 16 CACHE STRING "Files per batch when a target names no size" FORCE)
endif()
# A test program's batches are larger: its files share GoogleTest, the
# compiled header and the headers of the services under test, and most of a
# small test file's compile is those. Test files keep their helpers and
# fixtures under names of their own (a batch holds files of every package of
# the area).
set(DV_UNITY_TEST_BATCH 32 CACHE STRING "Files per batch of a test program")

# Registers `target` to be sorted at the end of the configuration.
function(dv_finish_target target batch)
  if(NOT batch)
    set(batch ${DV_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES DV_UNITY_BATCH ${batch})
  get_target_property(registered ${target} DV_FINISH_REGISTERED)
  if(registered)
    return()
  endif()
  set_target_properties(${target} PROPERTIES DV_FINISH_REGISTERED TRUE)
  # The families are declared after the schemas, which is after some of their
  # users, and packages add sources after dv_library: decide at the end of the
  # top-level directory.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
    CALL _dv_finish_target [[${target}]])")
endfunction()

# _dv_write_batch(TARGET NAME FILES PCH): the batch's source, rewritten only
# when its list changes.
function(_dv_write_batch target name files use_pch)
  get_target_property(bin ${target} BINARY_DIR)
  set(out ${bin}/unity/${target}_${name}.cpp)
  set(text "// Generated: a batch of ${target}'s files compiled together.\n")
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
    string(APPEND text "#include \"${rel}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}")
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  # A file's properties are shared by the targets of its folder: one batched
  # here would vanish from another target listing it.
  foreach(f IN LISTS files)
    get_property(owner GLOBAL PROPERTY DV_BATCHED_${f})
    if(owner)
      message(FATAL_ERROR "${f} is in ${owner} and ${target}: give it to one library")
    endif()
    set_property(GLOBAL PROPERTY DV_BATCHED_${f} ${target})
  endforeach()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT use_pch)
    _dv_skip_pch(${target} ${out})
  endif()
endfunction()

# _dv_skip_pch(TARGET FILES...): FILES do not build on the target's family
# header; they build on its fallback header (DvPch.cmake) when it has one.
function(_dv_skip_pch target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON)
  get_target_property(fallback ${target} DV_PCH_FALLBACK)
  if(fallback AND TARGET dv_pch_${fallback})
    get_target_property(bin dv_pch_${fallback} BINARY_DIR)
    set(header ${bin}/CMakeFiles/dv_pch_${fallback}.dir/cmake_pch.hxx)
    # GCC's compiled header is "<header>.gch", clang's "<header>.pch"; both
    # compilers find it beside the header they are told to include.
    set(compiled ${header}.gch)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(compiled ${header}.pch)
    endif()
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS "-Winvalid-pch;-include;${header}" OBJECT_DEPENDS ${compiled})
    add_dependencies(${target} dv_pch_${fallback})
  endif()
endfunction()

# _dv_batch(TARGET TAG FILES BATCH PCH): splits FILES into batches of about
# BATCH, of even sizes up to a quarter more than BATCH: a remainder of a few
# files in a batch of its own would parse every header of the batch again for
# them (the framework tests' third batch of 3 files took 13 s).
function(_dv_batch target tag files batch use_pch)
  list(LENGTH files count)
  if(count LESS 2 OR batch LESS 2)
    if(NOT use_pch AND files)
      _dv_skip_pch(${target} ${files})
    endif()
    return()
  endif()
  math(EXPR most "${batch} + ${batch} / 4")
  math(EXPR batches "(${count} + ${most} - 1) / ${most}")
  math(EXPR base "${count} / ${batches}")
  math(EXPR extra "${count} % ${batches}")
  set(n 0)
  set(chunk "")
  set(size 0)
  set(want ${base})
  if(extra GREATER 0)
    math(EXPR want "${base} + 1")
  endif()
  foreach(f IN LISTS files)
    list(APPEND chunk ${f})
    math(EXPR size "${size} + 1")
    if(size EQUAL want)
      _dv_write_batch(${target} ${tag}${n} "${chunk}" ${use_pch})
      math(EXPR n "${n} + 1")
      set(chunk "")
      set(size 0)
      set(want ${base})
      if(n LESS extra)
        math(EXPR want "${base} + 1")
      endif()
    endif()
  endforeach()
endfunction()

function(_dv_finish_target target)
  get_target_property(family ${target} DV_PCH_FAMILY)
  get_target_property(dir ${target} SOURCE_DIR)
  # A test program lists its files by package (DvTargets.cmake).
  get_target_property(groups ${target} DV_TEST_GROUPS)
  if(NOT groups)
    set(groups all)
    get_target_property(sources ${target} SOURCES)
    get_target_property(batch ${target} DV_UNITY_BATCH)
    set(files_all ${sources})
    set(batch_all ${batch})
  else()
    foreach(group IN LISTS groups)
      get_target_property(files_${group} ${target} DV_UNITY_GROUP_${group})
      get_target_property(batch_${group} ${target} DV_UNITY_BATCH_${group})
    endforeach()
  endif()
  set(any_pch FALSE)
  set(pooled_with_pch "")
  set(pooled_without_pch "")
  foreach(group IN LISTS groups)
    set(batch ${batch_${group}})
    if(NOT DV_UNITY)
      set(batch 1)
    endif()
    set(with_pch "")
    set(without_pch "")
    foreach(src IN LISTS files_${group})
      if(NOT src MATCHES "\\.(cpp|cc)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      # Generated files, files with options of their own and files that ask for
      # it (SKIP_UNITY_BUILD_INCLUSION: system headers whose macros would leak
      # into the next file) are compiled alone.
      get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
      get_source_file_property(options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      get_source_file_property(defs ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
      get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE in_tree)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE in_build)
      set(alone FALSE)
      if(generated OR options OR defs OR skip OR NOT in_tree OR in_build)
        set(alone TRUE)
      endif()
      # DV_PCH_USE on a file decides for it (generated files whose includes
      # are known to their generator); a generated file not written yet uses
      # the header.
      get_source_file_property(asked ${path} TARGET_DIRECTORY ${target} DV_PCH_USE)
      set(uses FALSE)
      if(family)
        if(NOT asked STREQUAL "NOTFOUND")
          set(uses ${asked})
        elseif(generated AND family STREQUAL "comum")
          # Embedded files and the like: tables of bytes, cheaper without.
          set(uses FALSE)
        elseif(alone AND NOT EXISTS ${path})
          set(uses TRUE)
        else()
          _dv_uses_pch(${path} ${family} uses)
        endif()
      endif()
      if(uses)
        set(any_pch TRUE)
      endif()
      if(alone)
        if(NOT uses)
          set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES
            SKIP_PRECOMPILE_HEADERS ON)
        endif()
      elseif(uses)
        list(APPEND with_pch ${path})
      else()
        list(APPEND without_pch ${path})
      endif()
    endforeach()
    if(group STREQUAL "all")
      _dv_batch(${target} p "${with_pch}" ${batch} TRUE)
      _dv_batch(${target} u "${without_pch}" ${batch} FALSE)
    elseif(batch LESS 2)
      _dv_batch(${target} p "${with_pch}" 1 TRUE)
      _dv_batch(${target} u "${without_pch}" 1 FALSE)
    else()
      # A test program batches the files of all its packages together, in
      # the order the packages were added: most packages hold two or three
      # test files, and a batch of their own would load the compiled header
      # and parse the service headers for those few alone.
      list(APPEND pooled_with_pch ${with_pch})
      list(APPEND pooled_without_pch ${without_pch})
    endif()
  endforeach()
  if(NOT groups STREQUAL "all")
    get_target_property(batch ${target} DV_UNITY_BATCH)
    if(NOT DV_UNITY)
      set(batch 1)
    endif()
    _dv_batch(${target} p "${pooled_with_pch}" ${batch} TRUE)
    _dv_batch(${target} u "${pooled_without_pch}" ${batch} FALSE)
  endif()
  if(any_pch)
    target_precompile_headers(${target} REUSE_FROM dv_pch_${family})
  endif()
endfunction()
