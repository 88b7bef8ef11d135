# Compiler, linker and cache choices. Everything here is optional: the build
# works with plain g++ and ld when ccache or mold are missing.
find_program(DV_CCACHE ccache)
if(DV_CCACHE)
  # The sloppiness lets ccache keep files compiled against a precompiled
  # header (DvPch.cmake); without it every one of them is compiled again.
  # The base directory makes the cache's keys relative to the source root, so a
  # second clone of the tree (CI's, a work tree) reuses what this one compiled.
  # A compiled header is identified by a checksum of its sources written
  # beside it (cmake/pch-launcher.sh), not by its bytes, which differ on each
  # compile: the files built on it are then the same in every checkout.
  set(DV_CCACHE_ENV env CCACHE_SLOPPINESS=pch_defines,time_macros
    CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_MAXSIZE=20G CCACHE_PCH_EXTSUM=true)
  set(DV_CCACHE_LAUNCHER ${DV_CCACHE_ENV} ${DV_CCACHE})
  set(DV_PCH_LAUNCHER ${DV_CCACHE_ENV} ${PROJECT_SOURCE_DIR}/cmake/pch-launcher.sh ${DV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${DV_CCACHE_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${DV_CCACHE_LAUNCHER})
endif()
# Paths the compiler writes into objects (__FILE__ in the generated schema
# headers, debug information) relative to the checkout, so that objects do not
# depend on where it lies; the base directory above only covers the command
# line. Nothing else in the build may name an absolute path of the checkout:
# a test that reads files of the tree gets them from tests/support/paths.h.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

find_program(DV_MOLD mold)
if(DV_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Clang reads -Og as -O1, which costs it more than twice the time of -O0 on a
# test batch (the sales tests' largest: 220 against 84 s of CPU): its Check
# build keeps -O0.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Clang also counts the members a designated initializer leaves to their
  # defaults, which the tree does on purpose; GCC still checks positional ones.
  add_compile_options(-Wno-missing-field-initializers)
  # A compiled header is loaded the way GCC's is: `-include` of the header,
  # its `.pch` beside it found by the compiler. CMake's own form passes the
  # header's absolute path behind -Xclang, where the compiler cache cannot
  # make it relative, and a second checkout would miss every file built on it.
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
  foreach(lang CXX C)
    if("$CACHE{CMAKE_${lang}_FLAGS_CHECK}" STREQUAL "-Og -DNDEBUG")
      set(CMAKE_${lang}_FLAGS_CHECK "-O0 -DNDEBUG" CACHE STRING "${lang} flags of the Check build" FORCE)
    endif()
  endforeach()
endif()

# GCC collects its own garbage from a heap of 128 MB on; our large batches and
# schema files grow to 1.5–3 GB and pay 7 % of their compile walking it. From
# 1 GB on the batches take 6–15 % less CPU for about a quarter more memory.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=100 --param=ggc-min-heapsize=1048576)
endif()

if(DV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
