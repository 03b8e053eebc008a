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
# their path from the area's folder ("bridge/bridge.hpp").
function(ov_area_library name)
  ov_area_sources(_srcs)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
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
