#pragma once
// Managed state: one value per type, registered at start-up in a fixed order
// and shared by every command, task and hook for the whole run.
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace fw {

[[noreturn]] void fatal(const std::string& message);
// Shows a fatal failure to the user before the process ends (the window's
// dialog); it runs once, on the thread that failed, and must return.
using FatalPresenter = void (*)(const std::string& message);
void set_fatal_presenter(FatalPresenter presenter);

class StateRegistry {
 public:
  // Registers the value of type T. A second value of one type is a
  // programming error and ends the process.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    if (!values_.emplace(std::type_index(typeid(T)), std::move(value)).second)
      fatal(std::string("state of type ") + typeid(T).name() + " is already managed");
  }

  // The value of type T; ends the process when none was registered, which
  // cannot happen after start-up for the managed types.
  template <class T>
  T& get() const {
    T* value = try_get<T>();
    if (!value) fatal(std::string("state of type ") + typeid(T).name() + " is not managed");
    return *value;
  }

  template <class T>
  std::shared_ptr<T> shared() const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  T* try_get() const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  size_t size() const {
    std::shared_lock lock(mutex_);
    return values_.size();
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// A registry of open things: a map from a string id to the thing behind one
// blocking lock. Each feature's registry is its own type, so it is managed
// under its own key.
template <class T>
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<T>> items;

  std::shared_ptr<T> find(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second;
  }
};

// A value that is set once for the whole run: the first setting wins and
// later ones are ignored; readers find it empty or final.
template <class T>
class OnceCell {
 public:
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::make_shared<const T>(std::move(value));
    return true;
  }
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

}  // namespace fw
