# Delegates, dialogs, the update check, the theme and the resources.
shelvix_gui_test(item_delegates_test)

# The update checks talk to a server that the test runs on 127.0.0.1.
shelvix_gui_test(update_checker_test)
target_sources(update_checker_test PRIVATE dialog_capture.h)
shelvix_gui_test(about_help_dialogs_test)
target_sources(about_help_dialogs_test PRIVATE dialog_capture.h)
set_tests_properties(gui.update_checker_test gui.about_help_dialogs_test PROPERTIES TIMEOUT 180)

# Starts a private dbus-daemon with a fake desktop portal on it.
shelvix_gui_test(theme_test)
target_link_libraries(theme_test PRIVATE Qt6::DBus)
set_tests_properties(gui.theme_test PROPERTIES TIMEOUT 120)

shelvix_gui_test(ui_resources_test)
