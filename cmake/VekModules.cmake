# Helpers for the one-library-per-directory layout.
#
# vek_module_library(name dir [LINK libs...]) makes a static library of every .cpp file in dir
# except the program main files listed in EXCLUDE.  New modules are picked up by the glob, so
# adding a module never touches a CMakeLists file.
function(vek_module_library name)
  cmake_parse_arguments(ARG "" "" "LINK;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  if(ARG_LINK)
    if(_srcs)
      target_link_libraries(${name} PUBLIC ${ARG_LINK})
    else()
      target_link_libraries(${name} INTERFACE ${ARG_LINK})
    endif()
  endif()
endfunction()
