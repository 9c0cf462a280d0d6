# The main window in process, and the program started as a process.
foreach(test main_window_test selftest_process_test)
  shelvix_gui_test(${test})
  # Settings are loaded and saved: keep the user's keyring out of reach; the
  # update check at start goes to a closed local port.
  set_property(TEST gui.${test} APPEND PROPERTY ENVIRONMENT
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/shelvix-test-bus"
    "SHELVIX_UPDATE_URL=http://127.0.0.1:9/version.txt")
  set_tests_properties(gui.${test} PROPERTIES TIMEOUT 180)
endforeach()
target_sources(main_window_test PRIVATE dialog_capture.h)
target_compile_definitions(selftest_process_test PRIVATE SHELVIX_APP_PATH="$<TARGET_FILE:shelvix>")
add_dependencies(selftest_process_test shelvix)

# The window's dialogs and the e-reader questions.
shelvix_gui_test(main_window_dialogs_test)
set_property(TEST gui.main_window_dialogs_test APPEND PROPERTY ENVIRONMENT
  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/shelvix-test-bus"
  "SHELVIX_UPDATE_URL=http://127.0.0.1:9/version.txt")
set_tests_properties(gui.main_window_dialogs_test PROPERTIES TIMEOUT 180)

# The window on a library on a private Samba server, its password in a
# private gnome-keyring (with-keyring).
find_package(SQLite3 REQUIRED)
add_executable(main_window_smb_test main_window_smb_test.cpp)
target_link_libraries(main_window_smb_test PRIVATE shelvix-gui-lib Qt6::Test shelvix-smb-test-server
  SQLite::SQLite3)
target_compile_definitions(main_window_smb_test PRIVATE SHELVIX_FIXTURES_DIR="${SHELVIX_FIXTURES_DIR}")
add_test(NAME gui.main_window_smb_test
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/with-keyring $<TARGET_FILE:main_window_smb_test>)
set_tests_properties(gui.main_window_smb_test PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SHELVIX_UPDATE_URL=http://127.0.0.1:9/version.txt"
  TIMEOUT 300)
