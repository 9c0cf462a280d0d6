# The EPUB reader's tests build their archives with python3 and the archivers
# that scripts/install-deps installs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(shelvix-epub-tests
  ${CMAKE_CURRENT_LIST_DIR}/test_archives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opf_patterns_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cover_href_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cover_image_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_entry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deflate64_test.cpp
)
target_link_libraries(shelvix-epub-tests PRIVATE shelvix-test-support GTest::gtest_main)
target_compile_definitions(shelvix-epub-tests PRIVATE
  SHELVIX_PYTHON3="${Python3_EXECUTABLE}"
  SHELVIX_MAKE_TEST_ZIP="${CMAKE_CURRENT_LIST_DIR}/make_test_zip.py")
# A hang on bad input is a failure, not a stuck run.
gtest_discover_tests(shelvix-epub-tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
