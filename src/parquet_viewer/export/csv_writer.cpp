// CSV output: a header record of the column names, then one record per
// row of the values' display text.
#include "columnar/display.hpp"
#include "parquet_viewer/export/internal.hpp"

namespace fw::parquet::export_detail {

namespace col = fw::columnar;

namespace {

// Whether the column is nested, also behind a dictionary.
bool is_nested_column(const col::DataType& type) { return col::is_nested(col::value_type_of(type).id); }

class CsvExportWriter final : public TextExportWriter {
 public:
  CsvExportWriter(col::SchemaPtr schema, bool header)
      : TextExportWriter("CSV write failed: "), schema_(std::move(schema)), header_(header) {}

  // The header record goes before the first rows written.
  Status write_text(std::string_view text) override {
    if (header_) {
      header_ = false;
      std::string names;
      for (size_t c = 0; c < schema_->fields.size(); ++c) {
        if (c) names.push_back(',');
        append_field(names, schema_->fields[c]->name);
      }
      names.push_back('\n');
      FW_TRY_STATUS(TextExportWriter::write_text(names));
    }
    return TextExportWriter::write_text(text);
  }

  Status format(const col::RecordBatch& batch, std::string& text) const override {
    const size_t ncols = batch.columns.size();
    // One formatter per column; nested values flatten to their display
    // text, and a nested type without one to a placeholder.
    std::vector<std::optional<col::ValueFormatter>> formatters(ncols);
    std::vector<std::string> placeholders(ncols);
    for (size_t c = 0; c < ncols; ++c) {
      const col::ArrayPtr& a = batch.columns[c];
      if (a->type->id == col::TypeId::Null) continue;  // every value is null
      auto f = col::ValueFormatter::make(a);
      if (f) {
        formatters[c].emplace(std::move(*f));
      } else if (is_nested_column(*a->type)) {
        placeholders[c] = "\u27e8cannot render " + a->type->to_string() + "\u27e9";
      } else {
        return fail("CSV write failed: column '" + batch.schema->fields[c]->name + "' (" + a->type->to_string() +
                    ") has no text form: " + f.message());
      }
    }
    std::string value;
    for (int64_t r = 0; r < batch.num_rows; ++r) {
      for (size_t c = 0; c < ncols; ++c) {
        if (c) text.push_back(',');
        const col::ArrayPtr& a = batch.columns[c];
        if (a->is_null(r)) continue;  // a null is an empty field
        if (!formatters[c]) {
          if (a->type->id != col::TypeId::Null) append_field(text, placeholders[c]);
          continue;
        }
        value.clear();
        formatters[c]->write(r, value);
        append_field(text, value);
      }
      text.push_back('\n');
    }
    return {};
  }

 private:
  // Quotes a field when it holds a comma, a double quote or a line break,
  // and an empty text always: an empty field stands for a null, so the two
  // stay apart.
  static void append_field(std::string& out, std::string_view v) {
    if (v.empty()) {
      out += "\"\"";
      return;
    }
    if (v.find_first_of(",\"\n\r") == std::string_view::npos) {
      out += v;
      return;
    }
    out.push_back('"');
    for (char ch : v) {
      if (ch == '"') out.push_back('"');
      out.push_back(ch);
    }
    out.push_back('"');
  }

  col::SchemaPtr schema_;
  bool header_;
};

}  // namespace

Result<std::unique_ptr<ExportWriter>> csv_export_open(const std::string& path, col::SchemaPtr schema, bool header) {
  auto w = std::make_unique<CsvExportWriter>(std::move(schema), header);
  FW_TRY_STATUS(w->open(path));
  return std::unique_ptr<ExportWriter>(std::move(w));
}

}  // namespace fw::parquet::export_detail
