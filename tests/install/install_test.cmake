# install_test.cmake - installs this build into a temporary tree, builds the outside program
# histread against it with find_package, and has it read histograms of a fixture file set.
#
# Run with cmake -P and these variables:
#   BUILD_DIR     the build tree to install          SOURCE_DIR    its source tree
#   WORK_DIR      scratch directory (emptied first)  CONSUMER_DIR  histread's project
#   FIXTURE       the install_fixture program        VEK_HOME      the build's installation dir
#   LIBDIR        the library directory below the prefix (GNUInstallDirs)
#   GENERATOR, CXX_COMPILER, AR                      as the build uses them
#
# The tree is installed with DESTDIR, so that the installation directory (an absolute path) lands
# in the scratch tree too and the build's own key files are left alone.  The installed package
# files must name no path of the source or build tree: the outside program sees only the
# installed archives and headers.

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

set(root "${WORK_DIR}/root")
set(prefix "/opt/vek-usb")
set(installed "${root}${prefix}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/data")

run("cmake --install" ${CMAKE_COMMAND} -E env DESTDIR=${root}
    ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# What the installation holds: the programs, the installation directory, and the library.
set(expected_files
    bin/vekmgr bin/vek-usb bin/vekhist bin/qpurge bin/segpurge
    include/vek-usb/lib/postnote.h include/vek-usb/lib/blankpack.h
    include/vek-usb/lib/hist/tallyfetch.h include/vek-usb/lib/hist/tallyarena.h
    include/vek-usb/lib/phys/nuclexcess.h include/vek-usb/histio/hisio.h
    include/vek-usb/support/gread.h include/vek-usb/platform/iounits.h)
foreach(_lib platform lib hist phys support histio)
  list(APPEND expected_files ${LIBDIR}/libvek_${_lib}.a)
endforeach()
foreach(_file IN LISTS expected_files)
  if(NOT EXISTS "${installed}/${_file}")
    message(FATAL_ERROR "not installed: ${prefix}/${_file}")
  endif()
endforeach()
foreach(_file messhm vekshm scanshm doc/VEKHLP)
  if(NOT EXISTS "${root}${VEK_HOME}${_file}")
    message(FATAL_ERROR "not installed: ${VEK_HOME}${_file}")
  endif()
endforeach()
# Modules that no program of the suite links are in the archives all the same.
execute_process(COMMAND "${AR}" t "${installed}/${LIBDIR}/libvek_lib.a" OUTPUT_VARIABLE members)
if(NOT members MATCHES "blankpack\\.cpp\\.o" OR NOT members MATCHES "textdouble\\.cpp\\.o")
  message(FATAL_ERROR "libvek_lib.a lacks modules that only outside programs call:\n${members}")
endif()

file(GLOB package_files "${installed}/${LIBDIR}/cmake/vek_usb/*.cmake")
foreach(_file IN LISTS package_files)
  file(READ "${_file}" _text)
  foreach(_tree "${SOURCE_DIR}" "${BUILD_DIR}")
    string(FIND "${_text}" "${_tree}" _at)
    if(NOT _at EQUAL -1)
      message(FATAL_ERROR "${_file} names ${_tree}")
    endif()
  endforeach()
endforeach()

# Every installed header, included by its <vek-usb/...> name in a project outside the tree: the
# name resolves, and so do the headers' own "lib/..." includes.
file(GLOB_RECURSE headers RELATIVE "${installed}/include" "${installed}/include/vek-usb/*.h")
list(SORT headers)
set(every_header "")
foreach(_header IN LISTS headers)
  string(APPEND every_header "#include <${_header}>\n")
endforeach()
file(WRITE "${WORK_DIR}/headers/every_header.cpp" "${every_header}")
file(WRITE "${WORK_DIR}/headers/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.20)\nproject(every_header LANGUAGES CXX)\n"
     "find_package(vek_usb REQUIRED)\n"
     "add_library(every_header OBJECT every_header.cpp)\n"
     "target_link_libraries(every_header PRIVATE vek::hist vek::phys)\n")
run("configuring every_header" ${CMAKE_COMMAND} -S "${WORK_DIR}/headers"
    -B "${WORK_DIR}/headers/build" -G "${GENERATOR}" -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror" "-DCMAKE_PREFIX_PATH=${installed}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("compiling every installed header" ${CMAKE_COMMAND} --build "${WORK_DIR}/headers/build")

# The outside program, built as any project would, with warnings as errors.
run("configuring histread" ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/histread"
    -G "${GENERATOR}" -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror" "-DCMAKE_PREFIX_PATH=${installed}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("building histread" ${CMAKE_COMMAND} --build "${WORK_DIR}/histread")

run("making the file set" ${CMAKE_COMMAND} -E chdir "${WORK_DIR}/data" "${FIXTURE}" make spectra)
# Per request: id, first index, count.  A window that starts below the stored channels, the
# whole of a 32-bit histogram, and a window that reaches past its end.
foreach(_request "10;51;100" "20;1;50" "20;41;20")
  execute_process(COMMAND "${WORK_DIR}/histread/histread" spectra.his ${_request}
                  WORKING_DIRECTORY "${WORK_DIR}/data"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE got ERROR_VARIABLE err)
  execute_process(COMMAND "${FIXTURE}" expect ${_request} OUTPUT_VARIABLE want)
  if(NOT rc EQUAL 0 OR NOT got STREQUAL want)
    message(FATAL_ERROR "histread spectra.his ${_request}: status ${rc} ${err}\n"
                        "got:\n${got}\nwanted:\n${want}")
  endif()
  message(STATUS "histread spectra.his ${_request}: as stored")
endforeach()
