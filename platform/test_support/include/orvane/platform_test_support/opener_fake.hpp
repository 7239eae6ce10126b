// An opener for tests of its callers: records every target it is handed, refuses the
// same targets the real one does, and can be told to fail. Header only.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "orvane/platform/opener.hpp"

namespace orvane::platform {

class FakeOpener final : public Opener {
 public:
  std::expected<void, PlatformError> open(const std::string& target) override {
    if (!openable_target(target)) return std::unexpected(PlatformError::Failed{"refused: " + target});
    const std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(PlatformError::Failed{"the opener could not be started"});
    opened_.push_back(target);
    return {};
  }

  std::vector<std::string> opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
  }

  bool fail = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace orvane::platform
