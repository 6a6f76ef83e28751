// libFuzzer target over the CSV record codec, as the viewer meets a file:
// the dialect guessed from its head (the input), its records as the record walk finds
// them, the first one split into the columns (or refused as too wide) and
// named, and every field of the others decoded and typed.
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_codec.hpp"

using namespace fw::csv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Wide inputs (the kept ones past the column limit) take the comma and the
  // first record alone, so that their mutations stay quick to run.
  const bool wide = size > 16384;
  const Dialect dialect = wide ? Dialect{} : csv_sniff_dialect(text);
  const char d = dialect.delimiter, q = dialect.quote;
  CsvTextRecords records(text, d, q);
  std::vector<FieldSpan> spans;
  size_t columns = 0;
  for (bool first = true; auto record = records.next(); first = false) {
    if (first) {
      if (!csv_split_columns(*record, d, q, spans) || wide) return 0;
      std::vector<std::string> fields;
      for (const FieldSpan& s : spans) fields.push_back(csv_decode_field(record->substr(s.start, s.end - s.start), q));
      columns = csv_header_names(fields).size();
      continue;
    }
    csv_split_record(*record, d, q, spans, columns + 1);
    for (const FieldSpan& s : spans)
      (void)csv_value_family(csv_decode_field(record->substr(s.start, s.end - s.start), q));
  }
  return 0;
}
