// Why a change to the cloud sync choices was refused.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::cloud::cloud_sync {

struct SyncError {
  struct ConsentRequired {};  // AI notes without the current consent
  using Variant = std::variant<ConsentRequired>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SyncError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::cloud::cloud_sync
