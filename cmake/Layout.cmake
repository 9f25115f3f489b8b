# How folders join the build as their code arrives.

# Includes <name>.cmake from the current folder for each name whose file exists.
macro(tessam_include_lists)
  foreach(_list ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_list}.cmake)
      include(${CMAKE_CURRENT_SOURCE_DIR}/${_list}.cmake)
    endif()
  endforeach()
endmacro()

# Adds each named sub-folder that has a CMakeLists.txt; with no names, every such sub-folder.
function(tessam_add_subfolders)
  set(_dirs ${ARGN})
  if(NOT _dirs)
    file(GLOB _paths LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _paths)
    set(_dirs ${_paths})
  endif()
  foreach(_dir ${_dirs})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt)
      add_subdirectory(${_dir})
    endif()
  endforeach()
endfunction()
