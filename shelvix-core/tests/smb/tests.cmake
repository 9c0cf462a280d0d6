# SMB value types, share paths and failure kinds; nothing here touches the network.
add_executable(shelvix-smb-tests
  ${CMAKE_CURRENT_LIST_DIR}/pool_key_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smb_error_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smb_library_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unc_path_test.cpp
)
target_link_libraries(shelvix-smb-tests PRIVATE shelvix-core GTest::gtest_main)
gtest_discover_tests(shelvix-smb-tests DISCOVERY_TIMEOUT 30)
