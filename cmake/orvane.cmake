# The .cpp files of an area: those in its folder and in each direct
# subfolder that is not an area of its own (has no CMakeLists.txt).
function(ov_area_sources out)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY ${_child} AND NOT EXISTS ${_child}/CMakeLists.txt)
      file(GLOB _more CONFIGURE_DEPENDS ${_child}/*.cpp)
      list(APPEND _srcs ${_more})
    endif()
  endforeach()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# Every area is one library made of its sources (see ov_area_sources); new
# files are picked up without editing the list. Headers are included by
# their path from the area's folder ("bridge/bridge.hpp"). The area's own
# sources see all its headers; the other areas see only those named after
# PUBLIC_HEADERS (and what they include), each through a header generated
# in the build folder that includes the real one. Tests and benchmarks see
# every area's headers (OV_AREA_SOURCE_DIRS).
function(ov_area_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PUBLIC_HEADERS")
  ov_area_sources(_srcs)
  add_library(${name} STATIC ${_srcs})
  set(_face ${CMAKE_CURRENT_BINARY_DIR}/public_headers)
  foreach(_header IN LISTS ARG_PUBLIC_HEADERS)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_header})
      message(FATAL_ERROR "${name}: no public header ${_header}")
    endif()
    file(CONFIGURE OUTPUT ${_face}/${_header}
         CONTENT "// Generated: the public header ${_header} of ${name}.\n#pragma once\n#include \"${CMAKE_CURRENT_SOURCE_DIR}/${_header}\"\n")
  endforeach()
  target_include_directories(${name} PUBLIC ${_face} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set_property(GLOBAL APPEND PROPERTY OV_AREA_SOURCE_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# One GoogleTest executable per test area; `label` is unit, gui or e2e.
function(ov_area_tests name label)
  ov_area_sources(_srcs)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE OV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                             OV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             OV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
