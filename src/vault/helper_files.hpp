#pragma once
// The files of terminal access in the application data folder, and the
// owner-only file writing they share with the client's `inject -o`:
//   secret-helper.json  the handshake record `Info` of the running server
//   secret-helper.on    marker: the user turned terminal access on
//   secret-helper.tmp   temporary sibling of either while it is written
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::vault {

inline constexpr const char* kHelperFile = "secret-helper.json";
inline constexpr const char* kMarkerFile = "secret-helper.on";
inline constexpr const char* kHelperTemp = "secret-helper.tmp";

// The handshake record: where the server listens on 127.0.0.1, its bearer
// token and the process that wrote it.
struct Info {
  uint16_t port = 0;
  std::string token;
  uint32_t pid = 0;

  bool operator==(const Info&) const = default;
};

// {"port":…,"token":"…","pid":…}, compact, keys in this order.
std::string info_json(const Info& info);
// Reads an object with the three keys (others skipped) or an array of the
// three values in field order; anything else gives nothing.
std::optional<Info> parse_info(std::string_view text);

// Writes a file readable by its owner only (0600) through a temporary
// sibling that is created exclusively and synced, then takes the path's
// place through the one replace step (app/replace_file.hpp) while the path
// still holds what it held when the write began; the parent folders are
// created when missing. The sibling is the path with its extension replaced
// by `tmp`, removed first when a failed write left it. Failures: "Cannot
// create {folder}: {}", "Cannot write {path}: {}" (also when another
// program wrote the path meanwhile), or the system's text when writing the
// bytes fails (the sibling then stays until the next write).
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

// The same through the given temporary path, which must not exist; nothing
// that exists is removed. For files in the user's own folders, where a
// sibling named like the target with `.tmp` may be the user's.
Status write_private_file_via(const std::filesystem::path& path, const std::filesystem::path& temp,
                              std::string_view bytes);

// The handshake record of the folder, or nothing when it is missing,
// unreadable or does not parse.
std::optional<Info> read_helper_file(const std::filesystem::path& data_dir);

// Removes the handshake file only when it still holds exactly `info`, so a
// file that another instance wrote in the meantime stays. Failures ignored.
void remove_helper_file_if_same(const std::filesystem::path& data_dir, const Info& info);

}  // namespace fw::vault
