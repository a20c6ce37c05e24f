# quillaby_lsan_suppressions(<test target>): builds tests/lsan.supp into the program as its default
# LeakSanitizer suppressions, so that ctest, a debugger and a plain run all see the same list.
function(quillaby_lsan_suppressions target)
  set(supp_file ${CMAKE_SOURCE_DIR}/tests/lsan.supp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${supp_file})
  file(READ ${supp_file} supp)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_lsan.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "extern \"C\" const char* __lsan_default_suppressions() {\n  return R\"lsan(${supp})lsan\";\n}\n")
  target_sources(${target} PRIVATE ${out})
endfunction()
