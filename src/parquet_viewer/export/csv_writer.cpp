// CSV output: a header record of the column names, then one record per
// row of the values' display text.
#include "columnar/display.hpp"
#include "parquet_viewer/export/internal.hpp"
#include "viewer/csv_field.hpp"

namespace fw::parquet::export_detail {

namespace col = fw::columnar;

namespace {

// Whether the column is nested, also behind a dictionary.
bool is_nested_column(const col::DataType& type) { return col::is_nested(col::value_type_of(type).id); }

// Types whose display text is never empty and never holds a comma, a
// double quote or a line break, so that their fields are never quoted.
bool unquoted_type(col::TypeId id) {
  switch (id) {
    case col::TypeId::Boolean:
    case col::TypeId::Int8:
    case col::TypeId::Int16:
    case col::TypeId::Int32:
    case col::TypeId::Int64:
    case col::TypeId::UInt8:
    case col::TypeId::UInt16:
    case col::TypeId::UInt32:
    case col::TypeId::UInt64:
    case col::TypeId::Float16:
    case col::TypeId::Float32:
    case col::TypeId::Float64:
    case col::TypeId::Decimal32:
    case col::TypeId::Decimal64:
    case col::TypeId::Decimal128:
    case col::TypeId::Decimal256:
    case col::TypeId::Date32:
    case col::TypeId::Date64:
    case col::TypeId::Time32:
    case col::TypeId::Time64:
    case col::TypeId::Timestamp:
    case col::TypeId::Duration:
    case col::TypeId::Interval:
      return true;
    default:
      return false;
  }
}

// An empty text is always quoted: an empty field stands for a null, so the
// two stay apart.
void append_field(std::string& out, std::string_view v) {
  viewer::append_csv_field(out, v, viewer::EmptyCsvField::Quoted);
}

// How the fields of one column of a batch are written.
enum class Path : uint8_t {
  Nulls,        // a column of the null type: every field empty
  Placeholder,  // a nested type without a text form
  Unquoted,     // the display text as it is (see unquoted_type)
  Texts,        // texts none of which holds a character to quote: copied
  Checked,      // each field's display text checked, and quoted if it must be
};

struct ColumnPath {
  Path path = Path::Checked;
  std::optional<col::ValueFormatter> formatter;
  std::string placeholder;
  // Path::Texts: the offsets (one of the two) and the bytes of the texts.
  const int32_t* offsets32 = nullptr;
  const int64_t* offsets64 = nullptr;
  const char* bytes = nullptr;
  size_t estimate = 0;  // bytes the column's fields likely take

  std::string_view text(int64_t r) const {
    const int64_t b = offsets32 ? offsets32[r] : offsets64[r];
    const int64_t e = offsets32 ? offsets32[r + 1] : offsets64[r + 1];
    return {bytes + b, static_cast<size_t>(e - b)};
  }
};

// Picks the path of column `a` for the `rows` rows of a batch. A text
// column is looked through once, all its bytes together, so that texts
// which need no quotes are then copied without a look at each.
Status choose_path(const col::ArrayPtr& a, const std::string& name, int64_t rows, ColumnPath& k) {
  const col::TypeId id = a->type->id;
  if (id == col::TypeId::Null) {
    k.path = Path::Nulls;
    return {};
  }
  k.estimate = static_cast<size_t>(rows) * 12;
  if ((id == col::TypeId::Utf8 || id == col::TypeId::LargeUtf8) && a->buffers.size() > 2 && a->buffers[1]) {
    int64_t first = 0, last = 0;
    if (id == col::TypeId::Utf8) {
      k.offsets32 = a->buffers[1]->as<int32_t>() + a->offset;
      first = k.offsets32[0];
      last = k.offsets32[rows];
    } else {
      k.offsets64 = a->buffers[1]->as<int64_t>() + a->offset;
      first = k.offsets64[0];
      last = k.offsets64[rows];
    }
    k.bytes = a->buffers[2] ? reinterpret_cast<const char*>(a->buffers[2]->data) : "";
    k.estimate = static_cast<size_t>(last - first) + static_cast<size_t>(rows) / 4;
    if (!viewer::csv_needs_quotes(std::string_view(k.bytes + first, static_cast<size_t>(last - first)))) {
      k.path = Path::Texts;
      return {};
    }
  }
  auto f = col::ValueFormatter::make(a);
  if (f) {
    k.formatter.emplace(std::move(*f));
    k.path = unquoted_type(id) ? Path::Unquoted : Path::Checked;
  } else if (is_nested_column(*a->type)) {
    // Nested values flatten to their display text, and a nested type
    // without one to a placeholder.
    k.path = Path::Placeholder;
    k.placeholder = "\u27e8cannot render " + a->type->to_string() + "\u27e9";
  } else {
    return fail("CSV write failed: column '" + name + "' (" + a->type->to_string() +
                ") has no text form: " + f.message());
  }
  return {};
}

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
    std::vector<ColumnPath> paths(ncols);
    size_t estimate = static_cast<size_t>(batch.num_rows) * (ncols + 1);
    for (size_t c = 0; c < ncols; ++c) {
      FW_TRY_STATUS(choose_path(batch.columns[c], batch.schema->fields[c]->name, batch.num_rows, paths[c]));
      estimate += paths[c].estimate;
    }
    // Room for the batch at once, so that the text is seldom moved as it grows.
    text.reserve(text.size() + estimate);
    std::string value;
    for (int64_t r = 0; r < batch.num_rows; ++r) {
      for (size_t c = 0; c < ncols; ++c) {
        if (c) text.push_back(',');
        const ColumnPath& k = paths[c];
        if (k.path == Path::Nulls || batch.columns[c]->is_null(r)) continue;  // a null is an empty field
        switch (k.path) {
          case Path::Nulls:
            break;
          case Path::Placeholder:
            append_field(text, k.placeholder);
            break;
          case Path::Unquoted:
            k.formatter->write(r, text);
            break;
          case Path::Texts: {
            const std::string_view v = k.text(r);
            if (v.empty())
              text += "\"\"";
            else
              text += v;
            break;
          }
          case Path::Checked:
            value.clear();
            k.formatter->write(r, value);
            append_field(text, value);
            break;
        }
      }
      text.push_back('\n');
    }
    return {};
  }

 private:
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
