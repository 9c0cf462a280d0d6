# SMB value types, share paths and failure kinds; nothing here touches the network.
add_executable(shelvix-smb-tests
  ${CMAKE_CURRENT_LIST_DIR}/smb_url_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_pool_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fetch_notes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pool_key_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smb_errno_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smb_error_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smb_library_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unc_path_test.cpp
)
target_link_libraries(shelvix-smb-tests PRIVATE shelvix-core GTest::gtest_main)
# The pool's test marks clients dead, which only smb/smb_context.h can.
target_link_libraries(shelvix-smb-tests PRIVATE PkgConfig::SMBCLIENT)
gtest_discover_tests(shelvix-smb-tests DISCOVERY_TIMEOUT 30)

# The SMB client against a private smbd: connecting, whole-file reads, listings.
add_executable(shelvix-smb-client-tests
  ${CMAKE_CURRENT_LIST_DIR}/chunked_read_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_listing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pooled_fetch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smb_connection_test.cpp
)
target_link_libraries(shelvix-smb-client-tests PRIVATE shelvix-test-support GTest::gtest_main)
gtest_discover_tests(shelvix-smb-client-tests DISCOVERY_TIMEOUT 30)

# The fetch end to end when the network, the server or another client gets in
# the way, some of it through a loopback proxy. The holder of a locked file is
# a libsmbclient context of the test's own.
add_executable(shelvix-smb-fault-tests
  ${CMAKE_CURRENT_LIST_DIR}/fetch_faults_test.cpp
)
target_link_libraries(shelvix-smb-fault-tests PRIVATE shelvix-test-support PkgConfig::SMBCLIENT GTest::gtest_main)
gtest_discover_tests(shelvix-smb-fault-tests DISCOVERY_TIMEOUT 30)
