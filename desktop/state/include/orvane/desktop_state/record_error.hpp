// Why a record could not be written in the form the pages receive: a meeting path that
// is not UTF-8, or the serializer's refusal of other text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::desktop_state {

// A meeting path the pages could not tell apart from another fails the whole answer.
inline constexpr std::string_view invalid_path = "path contains invalid UTF-8 characters";

struct RecordError {
  struct InvalidPath {
    bool operator==(const InvalidPath&) const = default;
  };
  struct Serialize {  // the serializer's message
    std::string message;
    bool operator==(const Serialize&) const = default;
  };
  using Variant = std::variant<InvalidPath, Serialize>;

  template <orvane::detail::AlternativeOf<Variant> A>
  RecordError(A alt) : value(std::move(alt)) {}
  std::string text() const;
  bool operator==(const RecordError&) const = default;

  Variant value;
};

}  // namespace orvane::desktop_state
