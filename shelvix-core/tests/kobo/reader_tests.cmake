# The tests against the stand-in reader: a private SSH server from
# scripts/with-reader-sshd. Each test gets its own, in its own namespaces,
# so the tests run in parallel and none sees another's files. Every test runs
# twice: beside OpenSSH's sshd, and as dropbear.<name> beside Dropbear, the
# server a Kobo runs. The boundary's reader tests (shelvix-ffi/tests) call
# the function too: sources are resolved from the calling folder.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)

function(shelvix_add_reader_tests target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE shelvix-test-support PkgConfig::LIBSSH GTest::gtest_main)
  # add_test runs a target through its emulator: here, the wrapper. The
  # tests are read from the sources, so listing them needs no server.
  set_target_properties(${target} PROPERTIES
    CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-reader-sshd")
  gtest_add_tests(TARGET ${target} SOURCES ${ARGN} TEST_LIST openssh_tests)
  gtest_add_tests(TARGET ${target} SOURCES ${ARGN} TEST_PREFIX "dropbear." TEST_LIST dropbear_tests)
  # Set either way, so that the caller's environment cannot swap the servers.
  set_tests_properties(${openssh_tests} PROPERTIES ENVIRONMENT "SHELVIX_TEST_READER_SERVER=openssh")
  set_tests_properties(${dropbear_tests} PROPERTIES ENVIRONMENT "SHELVIX_TEST_READER_SERVER=dropbear")
  set_tests_properties(${openssh_tests} ${dropbear_tests} PROPERTIES TIMEOUT 120
    # Whole stacks for the sanitizers: a leak inside libssh's agent calls is
    # told apart by its caller (scripts/lsan-suppressions).
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
endfunction()

shelvix_add_reader_tests(shelvix-reader-link-tests
  ${CMAKE_CURRENT_LIST_DIR}/ssh/agent_login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh/command_runner_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh/login_budget_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh/reader_sshd_test.cpp)
shelvix_add_reader_tests(shelvix-reader-book-tests
  ${CMAKE_CURRENT_LIST_DIR}/open/reader_books_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open/resolve_book_test.cpp)
# Copies of library books to the reader; the file-server case starts a
# private smbd inside the same namespaces.
shelvix_add_reader_tests(shelvix-reader-copy-tests
  ${CMAKE_CURRENT_LIST_DIR}/sync/sync_book_test.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/sync/copy_helper.cmake)
