# Cover lookup and resize, next to vipsthumbnail (libvips-tools) on the same files.
find_package(benchmark REQUIRED)
find_program(SHELVIX_VIPSTHUMBNAIL vipsthumbnail)

add_executable(covers_bench ${CMAKE_CURRENT_LIST_DIR}/covers_bench.cpp)
target_link_libraries(covers_bench PRIVATE shelvix-core benchmark::benchmark)
# Borrows the tests' small executor.
target_include_directories(covers_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/support)

set(covers_bench_args)
if(SHELVIX_VIPSTHUMBNAIL)
  list(APPEND covers_bench_args "--vipsthumbnail=${SHELVIX_VIPSTHUMBNAIL}")
endif()
add_custom_target(bench-covers
  COMMAND covers_bench ${covers_bench_args}
  DEPENDS covers_bench
  USES_TERMINAL
  VERBATIM
)
