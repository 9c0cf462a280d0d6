# The stand-in reader the SSH link is tested against: a private sshd from
# scripts/with-reader-sshd. Each test gets its own, in its own namespaces,
# so the tests run in parallel and none sees another's files.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
add_executable(shelvix-reader-link-tests
  ${CMAKE_CURRENT_LIST_DIR}/agent_login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_runner_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_sshd_test.cpp
)
target_link_libraries(shelvix-reader-link-tests PRIVATE shelvix-test-support PkgConfig::LIBSSH GTest::gtest_main)
# add_test runs a target through its emulator: here, the wrapper. The tests are
# read from the sources, so listing them needs no sshd.
set_target_properties(shelvix-reader-link-tests PROPERTIES
  CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-reader-sshd")
gtest_add_tests(TARGET shelvix-reader-link-tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_login_test.cpp ${CMAKE_CURRENT_LIST_DIR}/command_runner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reader_sshd_test.cpp
  TEST_LIST shelvix_reader_link_tests)
set_tests_properties(${shelvix_reader_link_tests} PROPERTIES TIMEOUT 120
  # Whole stacks for the sanitizers: a leak inside libssh's agent calls is
  # told apart by its caller (scripts/lsan-suppressions).
  ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
