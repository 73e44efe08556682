# One static library per source folder; every .cpp of the folder and of its
# subfolders (a large folder is split by subsystem) except the program entry
# points (main.cpp) belongs to it.
# EXCLUDE names subfolders that are libraries of their own.
function(zam_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(sources)
    add_library(zam_${name} STATIC ${sources})
    target_include_directories(zam_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zam_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(zam_${name} INTERFACE)
    target_include_directories(zam_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zam_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One test program per test source, so that a suite can be built and run alone.
# Tests find their fixtures through ZAM_TEST_DATA and the programs through
# ZAM_BIN_DIR. The programs named in BLAS_SENSITIVE (by source stem) carry
# the label "blas": their numbers are the ones the BLAS kernel's rounding
# could turn, and CI runs them again under other kernels.
function(zam_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;BLAS_SENSITIVE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${folder}_${stem})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
      ZAM_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
      ZAM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    set(labels "")
    if(stem IN_LIST ARG_BLAS_SENSITIVE)
      set(labels blas)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ZAM_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp" LABELS "${labels}")
  endforeach()
endfunction()
