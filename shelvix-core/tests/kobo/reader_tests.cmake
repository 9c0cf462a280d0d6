# The tests against the stand-in reader: a private sshd from
# scripts/with-reader-sshd. Each test gets its own, in its own namespaces,
# so the tests run in parallel and none sees another's files.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)

function(shelvix_add_reader_tests target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE shelvix-test-support PkgConfig::LIBSSH GTest::gtest_main)
  # add_test runs a target through its emulator: here, the wrapper. The
  # tests are read from the sources, so listing them needs no sshd.
  set_target_properties(${target} PROPERTIES
    CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-reader-sshd")
  gtest_add_tests(TARGET ${target} SOURCES ${ARGN} TEST_LIST tests)
  set_tests_properties(${tests} PROPERTIES TIMEOUT 120
    # Whole stacks for the sanitizers: a leak inside libssh's agent calls is
    # told apart by its caller (scripts/lsan-suppressions).
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
endfunction()

shelvix_add_reader_tests(shelvix-reader-link-tests
  ${CMAKE_CURRENT_LIST_DIR}/ssh/agent_login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh/command_runner_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh/reader_sshd_test.cpp)
shelvix_add_reader_tests(shelvix-reader-book-tests
  ${CMAKE_CURRENT_LIST_DIR}/open/reader_books_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open/resolve_book_test.cpp)
# Copies of library books to the reader; the file-server case starts a
# private smbd inside the same namespaces.
shelvix_add_reader_tests(shelvix-reader-copy-tests
  ${CMAKE_CURRENT_LIST_DIR}/sync/sync_book_test.cpp)
