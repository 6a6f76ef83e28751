# Staged edits, the editors and saves by rewriting.
fennowick_test(NAME parquet_edit_values
  SOURCES edits_values_test.cpp
  LIBS fw_parquet_viewer)

fennowick_test(NAME parquet_edit_commands
  SOURCES edits_commands_test.cpp
  LIBS fw_parquet_viewer)

fennowick_test(NAME parquet_save_duckdb
  SOURCES save_duckdb_test.cpp
  LIBS fw_parquet_viewer fw_parquet_test_support)

# The process that the crash-safety test kills while it saves.
add_executable(parquet_save_child save_child.cpp)
target_link_libraries(parquet_save_child PRIVATE fw_parquet_viewer)
fennowick_test(NAME parquet_save_commands
  SOURCES save_commands_test.cpp
  LIBS fw_parquet_viewer fw_parquet_test_support)
add_dependencies(test_parquet_save_commands parquet_save_child fw_sync_recorder)

fennowick_test(NAME parquet_int96
  SOURCES int96_test.cpp
  LIBS fw_parquet_viewer fw_parquet_test_support)
