# Exports to CSV, JSON Lines and Parquet, read back by DuckDB; the export
# commands through the dispatcher.
# The process that the export crash-safety test kills while it exports.
add_executable(parquet_export_child export_child.cpp)
target_link_libraries(parquet_export_child PRIVATE fw_parquet_viewer)
fennowick_test(NAME parquet_export_duckdb
  SOURCES export_duckdb_test.cpp
  LIBS fw_parquet_viewer fw_parquet_test_support)
add_dependencies(test_parquet_export_duckdb parquet_export_child)

fennowick_test(NAME parquet_export_commands
  SOURCES export_commands_test.cpp
  LIBS fw_parquet_viewer fw_parquet_test_support)

# Every type through a save and a Parquet export, described by DuckDB.
fennowick_test(NAME parquet_types
  SOURCES types_roundtrip_test.cpp
  LIBS fw_parquet_viewer fw_parquet_test_support)
