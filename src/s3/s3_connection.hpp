#pragma once
// The registry of open connections (`S3ConnectionMap`) and the lookup every
// S3 command uses. The registry's lock is held only for one map operation,
// never across a request: a command takes its own reference to the
// connection and works on it unlocked.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "s3/s3_service.hpp"
#include "s3/s3_state.hpp"

namespace fw::s3 {

inline constexpr std::string_view kNotConnected = "Not connected to S3. Please connect first.";

// The connection id of a command's `conn` argument: absent or empty means
// "default"; ids are compared byte for byte.
std::string connection_id(const std::optional<std::string>& conn);

// The connection stored under the id, or "Not connected to S3. Please
// connect first.".
Result<std::shared_ptr<S3Service>> connection_for(S3ConnectionMap& map, const std::optional<std::string>& conn);
// The same lookup under the names the transfer and lifecycle modules use.
inline Result<std::shared_ptr<S3Service>> transfer_connection(S3ConnectionMap& map,
                                                              const std::optional<std::string>& conn) {
  return connection_for(map, conn);
}
inline Result<std::shared_ptr<S3Service>> lifecycle_connection(S3ConnectionMap& map,
                                                               const std::optional<std::string>& conn) {
  return connection_for(map, conn);
}

// Stores a checked connection, replacing (and releasing) any under the id.
void store_connection(S3ConnectionMap& map, const std::optional<std::string>& conn, std::shared_ptr<S3Service> service);
// Removes the id's connection; an unknown id is no error.
void remove_connection(S3ConnectionMap& map, const std::optional<std::string>& conn);
bool has_connection(S3ConnectionMap& map, const std::optional<std::string>& conn);

}  // namespace fw::s3
