#pragma once
// Time zones of timestamp types: "UTC", fixed offsets ("+05:30") and names
// of the system time-zone database ("Europe/Paris").
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fw::columnar {

class TimeZone {
 public:
  // The zone of a timestamp type's time-zone text, or null when unknown.
  // Zones are cached for the run.
  static std::shared_ptr<const TimeZone> find(std::string_view name);

  virtual ~TimeZone() = default;
  // Offset from UTC in seconds at the instant `utc_seconds`.
  virtual int32_t offset_at(int64_t utc_seconds) const = 0;
  // Offset in seconds of the local wall time `local_seconds` (the earlier
  // choice when the time is ambiguous).
  virtual int32_t offset_of_local(int64_t local_seconds) const = 0;
};

// Appends "+hh:mm" (or "-hh:mm").
void append_utc_offset(int32_t offset_seconds, std::string& out);
// Parses "Z", "+hh", "+hhmm", "+hh:mm"; false when the text is none of them.
bool parse_utc_offset(std::string_view text, int32_t* offset_seconds);

}  // namespace fw::columnar
