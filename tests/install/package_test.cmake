# Builds the Debian package with cpack into a fresh folder and checks its control fields and
# that it holds exactly the installed files under /usr.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DWITH_TABLOMAT=0|1 -DICON_SIZES=16,22,... -P package_test.cmake
cmake_minimum_required(VERSION 3.22)
include("${CMAKE_CURRENT_LIST_DIR}/install_expectations.cmake")
string(REPLACE "," ";" icon_sizes "${ICON_SIZES}")

file(REMOVE_RECURSE "${WORK_DIR}")
get_filename_component(cmake_bin "${CMAKE_COMMAND}" DIRECTORY)
find_program(CPACK_PROGRAM cpack HINTS "${cmake_bin}" REQUIRED)
execute_process(COMMAND "${CPACK_PROGRAM}" -G DEB -B "${WORK_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}): ${output}")
endif()
file(GLOB debs "${WORK_DIR}/*.deb")
list(LENGTH debs deb_count)
if(NOT deb_count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK_DIR}, found: ${debs}")
endif()

# ---- control fields ----
execute_process(COMMAND dpkg-deb --field "${debs}" Package Version Section Maintainer Depends Description
                RESULT_VARIABLE status OUTPUT_VARIABLE fields)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --field failed on ${debs}")
endif()
foreach(expected "Package: tablomat\n" "Version: 2\\.1\\.[0-9]+\n" "Section: database\n"
                 "Maintainer: [^\n]+ <[^\n]+@[^\n]+>\n" "Description: [^\n]+\n [^\n]+")
  if(NOT fields MATCHES "${expected}")
    tbm_fail("control fields do not match ${expected}:\n${fields}")
  endif()
endforeach()
# dpkg-shlibdeps found what the programs link.
set(libraries libc6 libmariadb3 libstdc\\+\\+6)
if(WITH_TABLOMAT)
  list(APPEND libraries libqt6widgets6)
endif()
foreach(library IN LISTS libraries)
  if(NOT fields MATCHES "Depends: [^\n]*${library}")
    tbm_fail("Depends lacks ${library}:\n${fields}")
  endif()
endforeach()

# ---- contents: the installed files under /usr, nothing else ----
execute_process(COMMAND dpkg-deb --contents "${debs}" RESULT_VARIABLE status OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" entries "${listing}")
set(files "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\./usr/(.*)\n$" "\\1" path "${entry}")
  list(APPEND files "${path}")
endforeach()
list(SORT files)
tbm_expected_files(expected "${WITH_TABLOMAT}" "${icon_sizes}")
if(NOT files STREQUAL expected)
  tbm_fail("package contents differ.\n expected: ${expected}\n packaged: ${files}")
endif()

tbm_finish()
