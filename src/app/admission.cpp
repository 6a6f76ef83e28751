#include "app/admission.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <vector>

namespace fw {

void raise_open_file_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  });
}

size_t connection_descriptor_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const auto soft = static_cast<size_t>(limit.rlim_cur);
  const size_t reserve = std::max<size_t>(256, soft / 4);
  return soft > reserve ? soft - reserve : 0;
}

namespace {

enum class Standing { Unproven, Busy, Idle };

struct Entry {
  Standing standing = Standing::Unproven;
  std::function<void()> close;
  ConnectionAdmission::Ticket* ticket = nullptr;
  std::list<Entry>::iterator self;  // its own place, whichever list holds it
};

// Slots held by the connections of every server.
std::atomic<size_t> g_held{0};

}  // namespace

// Each standing keeps its connections in the order they took it: the front
// of `unproven` is the oldest unproven connection, the front of `idle` the
// one idle the longest. A connection moves between the lists by splicing,
// so its ticket's place stays valid.
struct ConnectionAdmission::Core : std::enable_shared_from_this<Core> {
  explicit Core(size_t max) : max_unproven(max) {}

  size_t max_unproven;
  std::list<Entry> unproven, busy, idle;
  std::vector<std::function<void()>> waiting;

  std::list<Entry>& list_of(Standing standing) {
    return standing == Standing::Unproven ? unproven : standing == Standing::Busy ? busy : idle;
  }

  static bool budget_spent() { return g_held.load() >= connection_descriptor_budget(); }

  bool has_room() const { return !budget_spent() || !unproven.empty() || !idle.empty(); }

  void move(Entry& entry, Standing to) {
    auto& dest = list_of(to);
    dest.splice(dest.end(), list_of(entry.standing), entry.self);
    entry.standing = to;
  }

  void release(std::list<Entry>& from, std::list<Entry>::iterator it) {
    it->ticket->core_.reset();
    it->ticket->entry_ = nullptr;
    from.erase(it);
    g_held.fetch_sub(1);
  }

  // Closes the first connection of `from`.
  void give_up_first(std::list<Entry>& from) {
    auto close = std::move(from.front().close);
    release(from, from.begin());
    if (close) close();
  }

  void wake() {
    if (waiting.empty() || !has_room()) return;
    auto resume = std::move(waiting);
    waiting.clear();
    for (auto& f : resume) f();
  }
};

namespace {

// Servers that wait for room, woken when a slot frees anywhere: the budget
// is shared, so a slot freed by one server may be the room another waits for.
std::vector<std::weak_ptr<ConnectionAdmission::Core>>& waiting_cores() {
  static std::vector<std::weak_ptr<ConnectionAdmission::Core>> cores;
  return cores;
}

void wake_all() {
  auto cores = waiting_cores();
  std::erase_if(waiting_cores(), [](const auto& weak) {
    auto core = weak.lock();
    return !core || core->waiting.empty();
  });
  for (auto& weak : cores)
    if (auto core = weak.lock()) core->wake();
}

}  // namespace

ConnectionAdmission::ConnectionAdmission(size_t max_unproven)
    : core_(std::make_shared<Core>(max_unproven == 0 ? 1 : max_unproven)) {}

ConnectionAdmission::~ConnectionAdmission() { core_->waiting.clear(); }

bool ConnectionAdmission::has_room() const { return core_->has_room(); }

void ConnectionAdmission::when_room(std::function<void()> resume) {
  if (core_->has_room()) {
    resume();
    return;
  }
  core_->waiting.push_back(std::move(resume));
  waiting_cores().push_back(core_);
}

std::shared_ptr<ConnectionAdmission::Ticket> ConnectionAdmission::admit(std::function<void()> close) {
  auto& core = *core_;
  if (core.unproven.size() >= core.max_unproven)
    core.give_up_first(core.unproven);
  else if (Core::budget_spent() && !core.unproven.empty())
    core.give_up_first(core.unproven);
  else if (Core::budget_spent() && !core.idle.empty())
    core.give_up_first(core.idle);
  std::shared_ptr<Ticket> ticket(new Ticket());
  core.unproven.push_back(Entry{Standing::Unproven, std::move(close), ticket.get(), {}});
  core.unproven.back().self = std::prev(core.unproven.end());
  g_held.fetch_add(1);
  ticket->core_ = core_;
  ticket->entry_ = &core.unproven.back();
  return ticket;
}

ConnectionAdmission::Ticket::~Ticket() {
  if (!core_ || !entry_) return;
  auto core = core_;
  auto* entry = static_cast<Entry*>(entry_);
  core->release(core->list_of(entry->standing), entry->self);
  wake_all();
}

void ConnectionAdmission::Ticket::authorised() {
  if (!entry_ || !core_) return;
  core_->move(*static_cast<Entry*>(entry_), Standing::Busy);
}

void ConnectionAdmission::Ticket::busy() {
  if (!entry_ || !core_) return;
  auto* entry = static_cast<Entry*>(entry_);
  if (entry->standing == Standing::Idle) core_->move(*entry, Standing::Busy);
}

void ConnectionAdmission::Ticket::idle() {
  if (!entry_ || !core_) return;
  auto* entry = static_cast<Entry*>(entry_);
  if (entry->standing != Standing::Busy) return;
  core_->move(*entry, Standing::Idle);
  wake_all();
}

}  // namespace fw
