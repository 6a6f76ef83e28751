#pragma once
namespace fw::sql {
// The SQL workspace: no engine connection until first use, nothing running,
// an empty result cache.
struct SqlState {};
}  // namespace fw::sql
