# Exports to CSV, JSON Lines and Parquet, read back by DuckDB; the export
# commands through the dispatcher.
fennowick_test(NAME parquet_export_duckdb
  SOURCES export_duckdb_test.cpp
  LIBS fw_parquet_viewer fw_parquet_test_support)

fennowick_test(NAME parquet_export_commands
  SOURCES export_commands_test.cpp
  LIBS fw_parquet_viewer fw_parquet_test_support)

# Every type through a save and a Parquet export, described by DuckDB.
fennowick_test(NAME parquet_types
  SOURCES types_roundtrip_test.cpp
  LIBS fw_parquet_viewer fw_parquet_test_support)
