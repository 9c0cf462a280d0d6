# The settings dialog.
shelvix_gui_test(settings_dialog_test)
# The library test is left hanging on a stall_fs mount.
target_link_libraries(settings_dialog_test PRIVATE shelvix-stall-fs)
set_property(TEST gui.settings_dialog_test APPEND PROPERTY ENVIRONMENT
  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/shelvix-test-bus")
set_tests_properties(gui.settings_dialog_test PROPERTIES TIMEOUT 180)

# The saved record read back with its passwords from a private gnome-keyring
# (with-keyring, as for password_store_test).
add_test(NAME gui.settings_dialog_test.keyring
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/with-keyring $<TARGET_FILE:settings_dialog_test>
          savedSettingsRoundTrip)
set_tests_properties(gui.settings_dialog_test.keyring PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SHELVIX_CREDENTIAL_TEST=keyring"
  TIMEOUT 180)

# Test SMB and Test Calibre against a private Samba server.
shelvix_gui_test(smb_settings_test)
target_link_libraries(smb_settings_test PRIVATE shelvix-smb-test-server)
set_property(TEST gui.smb_settings_test APPEND PROPERTY ENVIRONMENT
  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/shelvix-test-bus")
set_tests_properties(gui.smb_settings_test PROPERTIES TIMEOUT 300)

# The reader Test against a stand-in reader: a private sshd beside the test
# (scripts/with-reader-sshd); no credential store is reached.
shelvix_gui_test(settings_reader_test)
set_target_properties(settings_reader_test PROPERTIES
  CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-reader-sshd")
set_property(TEST gui.settings_reader_test APPEND PROPERTY ENVIRONMENT
  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/shelvix-test-bus")
set_tests_properties(gui.settings_reader_test PROPERTIES TIMEOUT 180)
