// The kind of an intent a meeting note records: an action item, a decision, an open
// question or a commitment. The people graph returns it with each open intent.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "orvane/base/json/record.hpp"

namespace orvane::note::markdown {

enum class IntentKind : std::uint8_t { ActionItem, Decision, OpenQuestion, Commitment };

}  // namespace orvane::note::markdown

namespace orvane::json {

template <>
struct EnumForms<note::markdown::IntentKind> {
  static constexpr std::array<std::string_view, 4> forms = {"action-item", "decision", "open-question", "commitment"};
};

}  // namespace orvane::json
