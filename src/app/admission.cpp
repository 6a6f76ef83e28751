#include "app/admission.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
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

using Clock = std::chrono::steady_clock;

enum class Standing { Unproven, Busy, Idle };

struct Entry {
  Standing standing = Standing::Unproven;
  Clock::time_point since;  // admission, or the start of the current idle time
  uint64_t order = 0;       // ties of `since` go to the earlier
  std::function<void()> close;
  ConnectionAdmission::Ticket* ticket = nullptr;
};

// Slots held by the connections of every server.
std::atomic<size_t> g_held{0};

}  // namespace

struct ConnectionAdmission::Core : std::enable_shared_from_this<Core> {
  Core(boost::asio::any_io_executor executor, size_t max, std::chrono::milliseconds grace_period)
      : max_connections(max), grace(grace_period), timer(std::move(executor)) {}

  size_t max_connections;
  std::chrono::milliseconds grace;
  boost::asio::steady_timer timer;
  bool timer_armed = false;
  std::list<Entry> entries;
  uint64_t clock = 0;
  std::vector<std::function<void()>> waiting;

  bool free_slot() const { return entries.size() < max_connections && g_held.load() < connection_descriptor_budget(); }

  // The slot to give up: the oldest unproven connection past its grace
  // period; while an unproven one is still within its own, none (it will be
  // the one); else the connection idle the longest, past its grace period.
  std::list<Entry>::iterator victim(Clock::time_point now) {
    auto unproven = entries.end();
    auto idle = entries.end();
    bool young_unproven = false;
    auto earlier = [](const Entry& a, const Entry& b) {
      return a.since < b.since || (a.since == b.since && a.order < b.order);
    };
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->standing == Standing::Busy) continue;
      const bool mature = now - it->since >= grace;
      if (it->standing == Standing::Unproven) {
        if (!mature)
          young_unproven = true;
        else if (unproven == entries.end() || earlier(*it, *unproven))
          unproven = it;
      } else if (mature && (idle == entries.end() || earlier(*it, *idle))) {
        idle = it;
      }
    }
    if (unproven != entries.end()) return unproven;
    return young_unproven ? entries.end() : idle;
  }

  bool has_room() { return free_slot() || victim(Clock::now()) != entries.end(); }

  void release(std::list<Entry>::iterator it) {
    it->ticket->core_.reset();
    it->ticket->entry_ = nullptr;
    entries.erase(it);
    g_held.fetch_sub(1);
  }

  void wake() {
    if (waiting.empty()) return;
    if (!has_room()) {
      arm_timer();
      return;
    }
    auto resume = std::move(waiting);
    waiting.clear();
    for (auto& f : resume) f();
  }

  // While servers wait, the end of the first grace period among the slots
  // that could be given up is when room appears without any other event.
  void arm_timer() {
    if (timer_armed) return;
    // An unproven connection goes first, so only when there is none does an
    // idle one's grace period count.
    std::optional<Clock::time_point> unproven, idle;
    for (const auto& e : entries) {
      auto& first = e.standing == Standing::Unproven ? unproven : idle;
      if (e.standing != Standing::Busy && (!first || e.since + grace < *first)) first = e.since + grace;
    }
    std::optional<Clock::time_point> first = unproven ? unproven : idle;
    if (!first) return;
    timer_armed = true;
    timer.expires_at(*first);
    timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto core = weak.lock();
      if (!core) return;
      core->timer_armed = false;
      if (!ec) core->wake();
    });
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

ConnectionAdmission::ConnectionAdmission(boost::asio::any_io_executor executor, size_t max_connections,
                                         std::chrono::milliseconds grace)
    : core_(std::make_shared<Core>(std::move(executor), max_connections == 0 ? 1 : max_connections, grace)) {}

ConnectionAdmission::~ConnectionAdmission() {
  core_->waiting.clear();
  core_->timer.cancel();
}

bool ConnectionAdmission::has_room() const { return core_->has_room(); }

void ConnectionAdmission::when_room(std::function<void()> resume) {
  if (core_->has_room()) {
    resume();
    return;
  }
  core_->waiting.push_back(std::move(resume));
  waiting_cores().push_back(core_);
  core_->arm_timer();
}

std::shared_ptr<ConnectionAdmission::Ticket> ConnectionAdmission::admit(std::function<void()> close) {
  const auto now = Clock::now();
  if (!core_->free_slot()) {
    auto victim = core_->victim(now);
    if (victim != core_->entries.end()) {
      auto close_victim = std::move(victim->close);
      core_->release(victim);
      if (close_victim) close_victim();
    }
  }
  std::shared_ptr<Ticket> ticket(new Ticket());
  Entry entry;
  entry.since = now;
  entry.order = ++core_->clock;
  entry.close = std::move(close);
  entry.ticket = ticket.get();
  core_->entries.push_back(std::move(entry));
  g_held.fetch_add(1);
  ticket->core_ = core_;
  ticket->entry_ = &core_->entries.back();
  return ticket;
}

namespace {

std::list<Entry>::iterator find_entry(ConnectionAdmission::Core& core, void* entry) {
  return std::find_if(core.entries.begin(), core.entries.end(), [entry](const Entry& e) { return &e == entry; });
}

}  // namespace

ConnectionAdmission::Ticket::~Ticket() {
  if (!core_ || !entry_) return;
  auto core = core_;
  auto it = find_entry(*core, entry_);
  if (it != core->entries.end()) core->release(it);
  wake_all();
}

void ConnectionAdmission::Ticket::authorised() {
  if (!entry_) return;
  static_cast<Entry*>(entry_)->standing = Standing::Busy;
}

void ConnectionAdmission::Ticket::busy() {
  if (!entry_) return;
  auto* entry = static_cast<Entry*>(entry_);
  if (entry->standing == Standing::Idle) entry->standing = Standing::Busy;
}

void ConnectionAdmission::Ticket::idle() {
  if (!entry_ || !core_) return;
  auto* entry = static_cast<Entry*>(entry_);
  if (entry->standing != Standing::Busy) return;
  entry->standing = Standing::Idle;
  entry->since = Clock::now();
  entry->order = ++core_->clock;
  wake_all();
}

}  // namespace fw
