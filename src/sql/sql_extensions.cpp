#include "sql/sql_extensions.hpp"

#include "app/state.hpp"

namespace fw::sql {

namespace {
OnceCell<ExtensionDirs>& cell() {
  static OnceCell<ExtensionDirs> c;
  return c;
}
}  // namespace

void set_extension_dirs(std::optional<std::filesystem::path> resource, std::filesystem::path download) {
  cell().set(ExtensionDirs{std::move(resource), std::move(download)});
}

std::optional<ExtensionDirs> extension_dirs() {
  auto v = cell().get();
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace fw::sql
