# Installing the routine library for other programs.
#
# The library's object modules serve programs outside the suite that work on the same files (the
# histogram reader on a his_file or on the live hisspace, the physics routines, blankpack, ...).
# `cmake --install` puts each static archive in the library directory, the headers of its
# source directory under include/vek-usb/ at their place in the tree, and a CMake package file.
# Both include/ and include/vek-usb/ are on the targets' include path: an outside program names
# a header <vek-usb/lib/hist/tallyfetch.h>, a name no lib/ of its own can shadow, while the
# headers' own #include "lib/postnote.h" lines still resolve.  An outside project says
#     find_package(vek_usb REQUIRED)
#     target_link_libraries(prog PRIVATE vek::hist)
# and gets the archive with the ones it calls (vek::hist brings vek::histio, vek::lib,
# vek::support and vek::platform).  The archives call each other in cycles (see lib/ and
# histio/); the package carries those links, so the linker sees them as the build does.
#
# The installed modules keep the installation directory VEK_HOME that this tree was configured
# with: the histogram segment keys come from a path in it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEK_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/vek-usb")
set(VEK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/vek_usb")

# vek_install_library(target name) installs the static library target as vek::<name>, with the
# headers of the calling directory.
function(vek_install_library target name)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                                                  $<INSTALL_INTERFACE:${VEK_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} INTERFACE cxx_std_20)
  install(TARGETS ${target} EXPORT vek_usb_targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  install(FILES ${_headers} DESTINATION ${VEK_INSTALL_INCLUDEDIR}/${_rel})
endfunction()

# The package file and the exported targets; called once, after every vek_install_library.
function(vek_install_package)
  install(EXPORT vek_usb_targets NAMESPACE vek:: FILE vek_usbTargets.cmake
          DESTINATION ${VEK_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vek_usbConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/vek_usbConfig.cmake
                                INSTALL_DESTINATION ${VEK_INSTALL_CMAKEDIR})
  install(FILES ${PROJECT_BINARY_DIR}/vek_usbConfig.cmake DESTINATION ${VEK_INSTALL_CMAKEDIR})
endfunction()
