// The JSON forms of a `UserError` as the desktop sends it: seven keys, always all of
// them (`action` null when the catalogue offers none, `detail` a string, empty when
// there is none). The text form keeps the keys in their declared order; the value
// form is a tree, whose keys come out in ascending byte order when it is written.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::json {

template <>
struct EnumForms<UserErrorAction> {
  static constexpr std::array<std::string_view, 8> forms = user_error_action_names;
};

// Lets a record that carries a UserError (a cloud status, a voice enrolment state)
// declare it as a member like any other record.
template <>
struct RecordOf<UserError> {
  static const Record<UserError>& get();
};

// {"code":…,"area":…,"message":…,"action":…,"detail":…,"id":…,"transient":…}
std::string user_error_text(const UserError& e);
// The same members as a value tree, for an IPC error reply or an event payload.
nlohmann::json user_error_value(const UserError& e);

}  // namespace orvane::json
