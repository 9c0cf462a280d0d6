# Settings, credential store, error log and developer trace.
find_package(Qt6 REQUIRED COMPONENTS DBus)

# A session bus address that leads nowhere: tests that may reach for the
# credential store must never touch the user's own keyring.
set(shelvix_no_bus "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/shelvix-test-bus")

shelvix_gui_test(app_settings_test)
set_property(TEST gui.app_settings_test APPEND PROPERTY ENVIRONMENT ${shelvix_no_bus})

shelvix_gui_test(error_log_test)
shelvix_gui_test(dev_trace_test)
# A trace open that followed a planted FIFO would block for good.
set_tests_properties(gui.dev_trace_test PROPERTIES TIMEOUT 60)

# One executable, two runs: without any Secret Service, and against a private
# gnome-keyring started by with-keyring.
shelvix_gui_test(password_store_test)
target_link_libraries(password_store_test PRIVATE Qt6::DBus)
set_property(TEST gui.password_store_test APPEND PROPERTY ENVIRONMENT
  ${shelvix_no_bus} SHELVIX_CREDENTIAL_TEST=unreachable)
set_property(TEST gui.password_store_test PROPERTY ENVIRONMENT_MODIFICATION
  DISPLAY=unset: WAYLAND_DISPLAY=unset:)
set_tests_properties(gui.password_store_test PROPERTIES TIMEOUT 120)

add_test(NAME gui.password_store_test.keyring
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/with-keyring $<TARGET_FILE:password_store_test>)
set_tests_properties(gui.password_store_test.keyring PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SHELVIX_CREDENTIAL_TEST=keyring"
  TIMEOUT 180)
