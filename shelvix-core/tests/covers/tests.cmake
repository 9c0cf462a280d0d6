# Cover lookup, cache and resize; covers from a private smbd.
add_executable(shelvix-covers-tests
  ${CMAKE_CURRENT_LIST_DIR}/test_images.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bmp_decoder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cover_cache_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cover_fit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fetch_cover_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_cover_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/refused_covers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_cover_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resize_cover_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/share_cover_test.cpp
)
target_link_libraries(shelvix-covers-tests PRIVATE shelvix-test-support GTest::gtest_main)
gtest_discover_tests(shelvix-covers-tests DISCOVERY_TIMEOUT 30)
