#pragma once
// Whether a shared object may be changed in place: no other owner is left,
// and what the owners that let go of it did with it is over. use_count()
// alone is a relaxed read of the count: it can say 1 while the last reads
// of another thread that just dropped its reference are not yet ordered
// before the caller's writes.
#include <memory>

namespace fw {

// True when `owner` is the only owner of its object. The caller must keep
// new owners from appearing meanwhile (the object is reachable only through
// `owner`, or only under a lock the caller holds). Then taking and dropping
// a reference through a weak pointer is a read-modify-write of the count
// with acquire order: every release of the count by an earlier owner, and
// everything that owner did before it, happens before the caller goes on.
template <class T>
bool sole_owner(const std::shared_ptr<T>& owner) noexcept {
  if (owner.use_count() != 1) return false;
  std::weak_ptr<T>(owner).lock();
  return owner.use_count() == 1;
}

}  // namespace fw
