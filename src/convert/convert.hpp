#pragma once
// Conversion of a workbook sheet, an ORC file or an Avro file into a preview
// Parquet file in the preview folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "convert/batch_source.hpp"
#include "convert/sheet.hpp"

namespace fw::convert {

enum class ConvertFormat : uint8_t { Excel, Avro, Orc };

// "xlsx", "avro" or "orc": the extension of the download copy.
const char* format_extension(ConvertFormat format);

struct ConvertResult {
  std::string path;
  std::vector<std::string> sheets;
  std::optional<std::string> sheet;
  uint64_t rows = 0;
  uint64_t columns = 0;
  std::optional<std::string> notice;
};

// One kind per column over the data rows (row-major cells of the used
// range, rows and columns counted from its corner); `first_row` and `width`
// say which cells are data.
std::vector<ColumnKind> infer_column_kinds(const SheetCells& sheet, uint32_t first_row, uint32_t first_col,
                                           uint32_t width);

// Converts `input` (which it deletes) into a new preview file of the
// preview folder; a failed conversion leaves no preview behind.
Result<ConvertResult> convert_to_preview(const std::filesystem::path& input, ConvertFormat format,
                                         const std::optional<std::string>& sheet, const SheetLimits& limits = {});

// The ORC and Avro road over an opened source (or its open failure): the
// columns Parquet cannot hold become text, every batch is written as it
// comes. `input` is the source file, for the free-space check.
Result<ConvertResult> convert_source_to_preview(Result<std::unique_ptr<BatchSource>> source,
                                                const std::filesystem::path& input);

}  // namespace fw::convert
