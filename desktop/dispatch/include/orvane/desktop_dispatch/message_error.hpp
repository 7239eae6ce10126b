// Why a page's message was refused: each text says what is wrong without quoting the
// message, which comes from a page.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/reader.hpp"

namespace orvane::desktop_dispatch {

struct MessageError {
  struct NotJson { json::ReadError error; };
  struct NotObject {};
  struct FieldsMissing {};  // the key, the kind or the name
  struct UnknownKind { std::string kind; };
  struct BytesNotList {};
  struct ByteOutOfRange {};
  struct TargetNotLabel {};
  using Variant =
      std::variant<NotJson, NotObject, FieldsMissing, UnknownKind, BytesNotList, ByteOutOfRange, TargetNotLabel>;

  template <orvane::detail::AlternativeOf<Variant> A>
  MessageError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_dispatch
