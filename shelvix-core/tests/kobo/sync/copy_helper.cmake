# A second program for the copy tests: one copy of a library book to the
# reader per run, so that a test can copy from two processes at once.
add_executable(shelvix-copy-one-book ${CMAKE_CURRENT_LIST_DIR}/copy_one_book.cpp)
target_link_libraries(shelvix-copy-one-book PRIVATE shelvix-core)
target_include_directories(shelvix-copy-one-book PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../support)
target_compile_definitions(shelvix-reader-copy-tests PRIVATE
  SHELVIX_COPY_ONE_BOOK="$<TARGET_FILE:shelvix-copy-one-book>")
add_dependencies(shelvix-reader-copy-tests shelvix-copy-one-book)
