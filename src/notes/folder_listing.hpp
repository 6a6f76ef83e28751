#pragma once
// Listing one folder during a walk of the library: names as bytes and the
// type of each item as the system lists it, links not followed.
#include <dirent.h>

#include <string>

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

}  // namespace fw::notes
