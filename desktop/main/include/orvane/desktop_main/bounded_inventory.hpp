// The runner of the settings screens' inventories (readiness, permission checks,
// recovery, the meeting list): one check of a kind at a time, whatever it reads.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/desktop_main/inventory_error.hpp"

namespace orvane::desktop_main::commands {

// One check at a time: a second caller while one runs is refused with
// "{name} is still checking. Pellum limited this check to one background worker; try
// again after the current check finishes.". A check that throws frees the inventory and
// answers "{name} stopped unexpectedly: {why}"; every finished check is logged with its
// duration and whether it gave a value.
class BoundedInventory {
 public:
  explicit BoundedInventory(std::string name) : name_(std::move(name)) {}
  // Over a flag others read too.
  BoundedInventory(std::string name, std::atomic<bool>& busy) : name_(std::move(name)), busy_(&busy) {}
  BoundedInventory(const BoundedInventory&) = delete;
  BoundedInventory& operator=(const BoundedInventory&) = delete;
  // Runs `check` unless one runs already; the refusal otherwise.
  template <class F>
  auto run(F check) -> std::expected<decltype(check()), InventoryError> {
    bool idle = false;
    if (!busy_->compare_exchange_strong(idle, true)) return std::unexpected(InventoryError::Busy{name_});
    struct Release {
      std::atomic<bool>& busy;
      ~Release() { busy.store(false, std::memory_order_release); }
    } release{*busy_};
    const auto start = std::chrono::steady_clock::now();
    try {
      auto value = check();
      log_completed(start, succeeded(value));
      return value;
    } catch (const std::exception& e) {
      return std::unexpected(InventoryError::Stopped{name_, e.what()});
    } catch (...) {
      return std::unexpected(InventoryError::Stopped{name_, "unknown failure"});
    }
  }
  const std::string& name() const { return name_; }

 private:
  template <class T>
  static bool succeeded(const T& value) {
    if constexpr (requires { value.has_value(); }) return value.has_value();
    return true;
  }
  void log_completed(std::chrono::steady_clock::time_point start, bool succeeded) const;

  std::string name_;
  std::atomic<bool> own_busy_{false};
  std::atomic<bool>* busy_ = &own_busy_;
};

}  // namespace orvane::desktop_main::commands
