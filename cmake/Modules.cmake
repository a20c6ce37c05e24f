# quillaby_module(<name> DIR <dir> [PUBLIC_DEPS ...] [PKG ...])
# One static library per source folder, so that each area builds and tests on its own.
function(quillaby_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;PKG" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.hpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)
  foreach(p ${M_PKG})
    string(MAKE_C_IDENTIFIER "${p}" id)
    pkg_check_modules(PKG_${id} REQUIRED IMPORTED_TARGET ${p})
    target_link_libraries(${name} PUBLIC PkgConfig::PKG_${id})
  endforeach()
endfunction()

# quillaby_test(<name> DIR <dir> DEPS ... [COST <seconds>]): one gtest program from every .cpp of a
# test folder, run whole and in a shuffled order, so that a fault between tests of one process shows,
# through quillaby-test-run, which gives it folders of its own and ends whatever it leaves running.
# COST, its rough length, lets ctest start the longest programs first.
function(quillaby_test name)
  cmake_parse_arguments(T "" "DIR;COST" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${T_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE QUILLABY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QUILLABY_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(${name} quillaby-test-run)
  add_test(NAME ${name} COMMAND quillaby-test-run $<TARGET_FILE:${name}> --gtest_shuffle)
  set_tests_properties(${name} PROPERTIES TIMEOUT 2400)
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()
