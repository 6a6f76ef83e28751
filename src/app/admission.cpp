#include "app/admission.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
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

// Unproven connections are silent until the peer is found to have sent
// something; a silent one is looked at again each time it would be closed.
enum class Standing { Silent, Spoken, Busy, Idle };

using Clock = std::chrono::steady_clock;

struct Entry {
  Standing standing = Standing::Silent;
  std::function<void()> close;
  std::function<bool()> spoken;
  Clock::time_point accepted;
  ConnectionAdmission::Ticket* ticket = nullptr;
  std::list<Entry>::iterator self;  // its own place, whichever list holds it
};

// Slots held by the connections of every server.
std::atomic<size_t> g_held{0};

}  // namespace

// Each standing keeps its connections in the order they took it: the front
// of `silent` is the oldest unproven connection not yet heard from, the
// front of `idle` the one idle the longest. A connection moves between the
// lists by splicing, so its ticket's place stays valid.
struct ConnectionAdmission::Core : std::enable_shared_from_this<Core> {
  Core(size_t max, boost::asio::any_io_executor executor) : max_unproven(max), trim_timer(std::move(executor)) {}

  size_t max_unproven;
  std::list<Entry> silent, spoken, busy, idle;
  std::vector<std::function<void()>> waiting;
  boost::asio::steady_timer trim_timer;
  bool trim_armed = false;
  bool stopped = false;

  std::list<Entry>& list_of(Standing standing) {
    switch (standing) {
      case Standing::Silent:
        return silent;
      case Standing::Spoken:
        return spoken;
      case Standing::Busy:
        return busy;
      case Standing::Idle:
        break;
    }
    return idle;
  }

  static bool budget_spent() { return g_held.load() >= connection_descriptor_budget(); }

  size_t unproven() const { return silent.size() + spoken.size(); }

  bool has_room() const { return !budget_spent() || unproven() > 0 || !idle.empty(); }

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

  // Closes the oldest unproven connection that has sent nothing, else the
  // oldest of those that have; with `silent_past_grace`, only one that has
  // sent nothing through its grace. Each look either finds the one to close
  // or moves a connection to `spoken` for good, so the work per call is
  // constant on the whole. False when there is none to close.
  bool give_up_unproven(bool silent_past_grace) {
    const auto now = Clock::now();
    while (!silent.empty()) {
      Entry& oldest = silent.front();
      if (silent_past_grace && now - oldest.accepted < kUnprovenGrace) return false;  // the rest are younger
      if (!oldest.spoken || !oldest.spoken()) {
        give_up_first(silent);
        return true;
      }
      move(oldest, Standing::Spoken);
    }
    if (silent_past_grace || spoken.empty()) return false;
    give_up_first(spoken);
    return true;
  }

  // Brings the unproven connections within `limit` by closing those that
  // sent nothing through their grace (one that has sent something keeps its
  // slot until its server's head deadline), and, beyond twice the number,
  // any.
  void trim(size_t limit) {
    while (unproven() > limit) {
      if (give_up_unproven(true)) continue;
      if (unproven() > limit + max_unproven && give_up_unproven(false)) continue;
      break;
    }
  }

  // While more connections than the number hold slots, looks again when
  // the grace of the oldest that has sent nothing is over.
  void arm_trim() {
    if (trim_armed || stopped || unproven() <= max_unproven || silent.empty()) return;
    trim_armed = true;
    trim_timer.expires_at(silent.front().accepted + kUnprovenGrace);
    trim_timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto core = weak.lock();
      if (!core) return;
      core->trim_armed = false;
      if (ec || core->stopped) return;
      core->trim(core->max_unproven);
      core->arm_trim();
    });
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

ConnectionAdmission::ConnectionAdmission(boost::asio::any_io_executor executor, size_t max_unproven)
    : core_(std::make_shared<Core>(max_unproven == 0 ? 1 : max_unproven, std::move(executor))) {}

ConnectionAdmission::~ConnectionAdmission() {
  core_->waiting.clear();
  core_->stopped = true;
  core_->trim_timer.cancel();
}

bool ConnectionAdmission::has_room() const { return core_->has_room(); }

void ConnectionAdmission::when_room(std::function<void()> resume) {
  if (core_->has_room()) {
    resume();
    return;
  }
  core_->waiting.push_back(std::move(resume));
  waiting_cores().push_back(core_);
}

std::shared_ptr<ConnectionAdmission::Ticket> ConnectionAdmission::admit(std::function<void()> close,
                                                                        std::function<bool()> spoken) {
  auto& core = *core_;
  core.trim(core.max_unproven - 1);
  if (Core::budget_spent() && !core.give_up_unproven(false) && !core.idle.empty()) core.give_up_first(core.idle);
  std::shared_ptr<Ticket> ticket(new Ticket());
  core.silent.push_back(Entry{Standing::Silent, std::move(close), std::move(spoken), Clock::now(), ticket.get(), {}});
  core.silent.back().self = std::prev(core.silent.end());
  g_held.fetch_add(1);
  ticket->core_ = core_;
  ticket->entry_ = &core.silent.back();
  core.arm_trim();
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
