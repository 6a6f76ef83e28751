#pragma once
// Listing one folder during a walk of the library: names as bytes and the
// type of each item as the system lists it, links not followed.
#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/result.hpp"

namespace fw::notes {

class FolderListing {
 public:
  enum class Kind { File, Folder, Other };

  explicit FolderListing(DIR* dir) : dir_(dir) {}
  FolderListing(FolderListing&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  FolderListing& operator=(FolderListing&&) = delete;
  ~FolderListing();

  // The next item other than "." and ".."; false at the end. An item whose
  // type cannot be had is passed over.
  bool next(std::string& name, Kind& kind);
  // The folder's descriptor, for looking up items by name.
  int fd() const { return ::dirfd(dir_); }

 private:
  DIR* dir_;
};

// The listing of `folder` during a walk that started at `top`: none when a
// folder other than `top` cannot be read; "Cannot read {folder}: {error}"
// when `top` cannot.
Result<std::optional<FolderListing>> open_folder_listing(const std::filesystem::path& top,
                                                         const std::filesystem::path& folder);

}  // namespace fw::notes
