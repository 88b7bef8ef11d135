# The build's link graph, written at the end of the configuration for the
# tree check of the terminal's link line (scripts/check-terminal-links.sh):
#
#   target <TAB> name <TAB> type <TAB> cloud|-     every target of the build
#   link <TAB> from <TAB> to                       a direct link between two
#   unread <TAB> from <TAB> entry                  a link entry not understood
#
# The links are the targets' own LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES,
# as target_link_libraries left them; libraries from outside the tree are
# left out. A target is "cloud" when its dv_library says CLOUD.

# Every target defined in `dir` and the folders below it.
function(_dv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _dv_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_dv_write_link_graph)
  _dv_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(text "")
  set(links "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(cloud ${t} DV_CLOUD)
    if(cloud)
      string(APPEND text "target\t${t}\t${type}\tcloud\n")
    else()
      string(APPEND text "target\t${t}\t${type}\t-\n")
    endif()
    get_target_property(direct ${t} LINK_LIBRARIES)
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    set(entries "")
    foreach(list_of IN ITEMS direct interface)
      if(${list_of})
        list(APPEND entries ${${list_of}})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES entries)
    foreach(e IN LISTS entries)
      # A private link of a static library, as CMake itself writes it.
      if(e MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(e ${CMAKE_MATCH_1})
      endif()
      if(e MATCHES "^::@")
        continue()  # CMake's mark of a link made from another folder
      elseif(e MATCHES "\\$<")
        string(APPEND links "unread\t${t}\t${e}\n")
      elseif(TARGET ${e})
        get_target_property(imported ${e} IMPORTED)
        if(NOT imported)
          string(APPEND links "link\t${t}\t${e}\n")
        endif()
      endif()
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/dv_link_graph.tsv CONTENT "${text}${links}")
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _dv_write_link_graph)
