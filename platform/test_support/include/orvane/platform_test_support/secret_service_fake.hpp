// An in-process keyring for tests of its callers: items in memory, a fault the test
// sets for every call, and a count of calls. Header only, so any test program can use
// it without a session bus.
#pragma once

#include <map>
#include <mutex>
#include <tuple>

#include "orvane/platform/secret_service.hpp"

namespace orvane::platform::secret_service {

class FakeSecretStore final : public SecretStore {
 public:
  // Every later call fails with this fault (none: calls work again).
  void set_fault(std::optional<SecretFault> fault) {
    const std::lock_guard lock(mutex_);
    fault_ = fault;
  }
  int calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::optional<std::string> label(const SecretRef& ref) const {
    const std::lock_guard lock(mutex_);
    const auto found = items_.find(key(ref));
    if (found == items_.end()) return std::nullopt;
    return found->second.first;
  }

  std::expected<std::optional<std::string>, SecretError> lookup(const SecretRef& ref,
                                                                std::chrono::milliseconds) override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    if (fault_) return std::unexpected(SecretError{*fault_, "fake keyring fault"});
    const auto found = items_.find(key(ref));
    if (found == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second.second);
  }
  std::expected<void, SecretError> store(const SecretRef& ref, std::string_view label,
                                         std::string_view secret) override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    if (fault_) return std::unexpected(SecretError{*fault_, "fake keyring fault"});
    items_[key(ref)] = {std::string(label), std::string(secret)};
    return {};
  }
  std::expected<void, SecretError> clear(const SecretRef& ref) override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    if (fault_) return std::unexpected(SecretError{*fault_, "fake keyring fault"});
    items_.erase(key(ref));
    return {};
  }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  static Key key(const SecretRef& ref) {
    return {std::string(ref.schema), std::string(ref.attribute), std::string(ref.value)};
  }

  mutable std::mutex mutex_;
  std::map<Key, std::pair<std::string, std::string>> items_;  // label, secret
  std::optional<SecretFault> fault_;
  int calls_ = 0;
};

}  // namespace orvane::platform::secret_service
