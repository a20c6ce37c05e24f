# quillaby_account_server_test(<test target>): what a program that includes AccountServers.hpp
# needs: cpp-httplib for the scripted server, the quillaby-accounts binary, the leak suppressions.
function(quillaby_account_server_test target)
  pkg_check_modules(ACCOUNT_SERVER_TEST_PKG REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(${target} PRIVATE PkgConfig::ACCOUNT_SERVER_TEST_PKG)
  target_compile_definitions(${target} PRIVATE QUILLABY_ACCOUNTS_BIN="$<TARGET_FILE:quillaby-accounts>")
  add_dependencies(${target} quillaby-accounts)
  if(QUILLABY_SANITIZE)
    include(${CMAKE_SOURCE_DIR}/tests/lsan.cmake)
    quillaby_lsan_suppressions(${target})
  endif()
endfunction()
