# ShelvixStore against the real core: loads, navigation, time-outs, covers and
# the staleness probe.
set(shelvix_store_no_bus "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/shelvix-test-bus")

foreach(test store_load_test store_timeout_test store_navigation_test store_cover_test
    store_probe_test)
  shelvix_gui_test(${test})
  # Settings are loaded and saved: keep the user's keyring out of reach.
  set_property(TEST gui.${test} APPEND PROPERTY ENVIRONMENT ${shelvix_store_no_bus})
  set_tests_properties(gui.${test} PROPERTIES TIMEOUT 180)
endforeach()
# Its loads hang on a stall_fs mount.
target_link_libraries(store_timeout_test PRIVATE shelvix-stall-fs)

# The store on a library on a private Samba server (shelvix-smb-test-server);
# the test edits copies of the fixture database with SQLite.
find_package(SQLite3 REQUIRED)
shelvix_gui_test(store_smb_probe_test)
target_link_libraries(store_smb_probe_test PRIVATE shelvix-smb-test-server SQLite::SQLite3)
set_property(TEST gui.store_smb_probe_test APPEND PROPERTY ENVIRONMENT ${shelvix_store_no_bus})
set_tests_properties(gui.store_smb_probe_test PROPERTIES TIMEOUT 300)
