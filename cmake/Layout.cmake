# How folders join the build. A folder or list that is named here must exist:
# a misspelt or missing one stops the configuration instead of building
# "successfully" without its code. Folders that do not exist yet are not named.

# Includes <name>.cmake from the current folder for each name.
macro(tessam_include_lists)
  foreach(_list ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_list}.cmake)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: the list ${_list}.cmake is named but missing")
    endif()
    include(${CMAKE_CURRENT_SOURCE_DIR}/${_list}.cmake)
  endforeach()
endmacro()

# Adds each named sub-folder; with no names, every sub-folder that has a CMakeLists.txt.
function(tessam_add_subfolders)
  set(_dirs ${ARGN})
  if(NOT _dirs)
    file(GLOB _lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    list(SORT _lists)
    foreach(_list ${_lists})
      get_filename_component(_dir ${_list} DIRECTORY)
      add_subdirectory(${_dir})
    endforeach()
    return()
  endif()
  foreach(_dir ${_dirs})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: the folder ${_dir} is named but has no CMakeLists.txt")
    endif()
    add_subdirectory(${_dir})
  endforeach()
endfunction()
