/*
 * Keeps the open S3 connections in one shared map, under the id that connection_id derives from
 * the optional argument. A lookup hands out a shared_ptr copy, so a command already at work keeps
 * its service alive after the entry is replaced or removed. The functions touching the map take
 * its mutex for that one step.
 */
#include "s3/s3_connection.hpp"

#include <mutex>

namespace fw::s3 {

std::string connection_id(const std::optional<std::string>& conn) {
  return conn && !conn->empty() ? *conn : std::string("default");
}

Result<std::shared_ptr<S3Service>> connection_for(S3ConnectionMap& map, const std::optional<std::string>& conn) {
  std::string id = connection_id(conn);
  std::lock_guard lock(map.mutex);
  auto it = map.items.find(id);
  if (it == map.items.end()) return fail(std::string(kNotConnected));
  return it->second;
}

void store_connection(S3ConnectionMap& map, const std::optional<std::string>& conn,
                      std::shared_ptr<S3Service> service) {
  std::string id = connection_id(conn);
  std::shared_ptr<S3Service> previous;
  {
    std::lock_guard lock(map.mutex);
    auto& slot = map.items[id];
    previous = std::move(slot);
    slot = std::move(service);
  }
  // The replaced connection is released outside the lock.
}

void remove_connection(S3ConnectionMap& map, const std::optional<std::string>& conn) {
  std::string id = connection_id(conn);
  std::shared_ptr<S3Service> previous;
  {
    std::lock_guard lock(map.mutex);
    auto it = map.items.find(id);
    if (it == map.items.end()) return;
    // Moved out before the erase, so a last reference is dropped only after the lock is gone.
    previous = std::move(it->second);
    map.items.erase(it);
  }
}

bool has_connection(S3ConnectionMap& map, const std::optional<std::string>& conn) {
  std::string id = connection_id(conn);
  std::lock_guard lock(map.mutex);
  return map.items.count(id) != 0;
}

}  // namespace fw::s3
