# The GUI's call boundary helpers, row records, list model and cover disk cache.
shelvix_gui_test(core_calls_test)
shelvix_gui_test(book_rows_test)
shelvix_gui_test(book_model_test)
shelvix_gui_test(cover_disk_cache_test)
