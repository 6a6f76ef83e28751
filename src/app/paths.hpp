#pragma once
// The application's folders on Linux (XDG):
//   data   $XDG_DATA_HOME/com.marlowen.Fennowick   (default ~/.local/share/…), 0700
//   cache  $XDG_CACHE_HOME/com.marlowen.Fennowick  (default ~/.cache/…), 0700
//   logs   the folder `logs` in the data folder
//   temp   a private per-user folder for download copies and work files:
//          $XDG_RUNTIME_DIR/com.marlowen.Fennowick when that is usable, else
//          `tmp` in the cache folder; 0700, owned by us, never a symlink.
#include <filesystem>
#include <string>

#include "app/result.hpp"
#include "app/state.hpp"

namespace fw::paths {

namespace fs = std::filesystem;

inline constexpr const char* kIdentifier = "com.marlowen.Fennowick";
inline constexpr const char* kProductName = "Fennowick";

Result<fs::path> home_dir();
Result<fs::path> data_dir();   // resolved, not created
Result<fs::path> cache_dir();  // resolved, not created
Result<fs::path> log_dir();
// The user's documents folder (XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents).
Result<fs::path> documents_dir();

// Creates the folder (and parents) and makes sure it is a real folder owned
// by this user with mode 0700; refuses a symlink or a foreign owner.
Status ensure_private_dir(const fs::path& dir);

// The private temporary folder, created on first use. `sub` names a folder
// inside it (e.g. "fennowick-csv"), also private.
Result<fs::path> private_temp_dir(const std::string& sub = "");

}  // namespace fw::paths

namespace fw {
// The folder of the remote Parquet footer cache; empty until the setup hook
// records it.
OnceCell<std::filesystem::path>& footer_cache_dir();
}  // namespace fw
