// What the notebook window ("libreta") page asks about the window: open, on which note,
// folded, written with every key present. The note's context and the window's frame
// are in `libreta_state.hpp`.
#pragma once

#include <optional>
#include <string>

#include "orvane/base/json/record.hpp"

namespace orvane::desktop_libreta::commands {

// {open, path, kind, folded}
struct LibretaState {
  bool open = false;
  std::optional<std::string> path;
  std::optional<std::string> kind;
  bool folded = false;

  static const json::Record<LibretaState>& json_record();
};

}  // namespace orvane::desktop_libreta::commands
