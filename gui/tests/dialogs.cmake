# The book details and search dialogs with the real store and core on copies
# of the fixture library.
foreach(test book_info_dialog_test search_dialog_test)
  shelvix_gui_test(${test})
  target_sources(${test} PRIVATE dialog_capture.h)
  # Settings are loaded and saved: keep the user's keyring out of reach.
  set_property(TEST gui.${test} APPEND PROPERTY ENVIRONMENT
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/shelvix-test-bus")
  set_tests_properties(gui.${test} PROPERTIES TIMEOUT 180)
endforeach()
# Its lists load from a library on a stall_fs mount.
target_link_libraries(search_dialog_test PRIVATE shelvix-stall-fs)
