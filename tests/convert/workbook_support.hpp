#pragma once
// Workbooks written by LibreOffice for the conversion tests, their values as
// independent readers see them, and the preview files as DuckDB reads them.
#include <filesystem>
#include <string>

#include "app/command.hpp"
#include "columnar/array.hpp"

namespace fw::test {

// The folder holding source.xlsx, source.ods and source.xls, written by
// `soffice --headless` from the workbook of workbooks.py, and grid.xls
// (eight sheets that each span the whole xls grid) and shared.xls (20,000
// cells naming one text of 16,000 characters). Made once per build
// (shared by the test processes under a lock).
const std::filesystem::path& office_workbooks();

// tests/convert/fixtures of the source tree: small workbooks made once.
std::filesystem::path source_fixtures_dir();

// Every sheet of an xlsx (openpyxl) or xls (xlrd) as the second reader sees
// it: {sheet: [[cell, ...], ...]} over the used range; a date-time is
// {"dt": "2024-01-31T12:30:05"}.
Json second_reader(const std::filesystem::path& workbook);

// The preview as DuckDB reads it: one batch with every row.
columnar::RecordBatch read_preview(const std::string& path);

// Runs a shell command; answers its standard output, or throws.
std::string run_command(const std::string& command);

}  // namespace fw::test
