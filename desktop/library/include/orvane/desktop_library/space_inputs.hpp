// The change to one meeting space as the spaces page sends it: every key optional,
// and an absent or null key leaves that property as it is (an empty list is a change).
#pragma once

#include <filesystem>
#include <functional>

#include "orvane/base/json/record.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::json {

// {name, description, color, keywords, people}
template <>
struct RecordOf<calendar::meeting_spaces::SpaceUpdate> {
  static const Record<calendar::meeting_spaces::SpaceUpdate>& get();
};

}  // namespace orvane::json

namespace orvane::desktop_library::space_commands {

struct SpaceCommandServices {
  std::function<std::filesystem::path()> meetings_dir;  // asked at each call
};
// cmd_spaces_update (`id`, then `update`): the changed space, or the store's refusal
// as its error text.
void bind_space_update_row(desktop_dispatch::Rows& rows, SpaceCommandServices services);

}  // namespace orvane::desktop_library::space_commands
