// What each window may do: per window label, the pages it shows, the commands those
// pages invoke and the events they may emit (desktop/window-grants.json, built into
// the program). A call from a label for a command outside its grants is refused
// before anything runs.
#pragma once

#include <bitset>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_dispatch/dispatch_error.hpp"
#include "orvane/desktop_dispatch/table.hpp"

namespace orvane::desktop_dispatch {

struct WindowGrant {
  std::string label;
  std::vector<std::string> pages;
  std::vector<std::string> commands;
  std::vector<std::string> events;
};

class Grants {
 public:
  Grants() = default;

  // Reads grants text. Fails on text that is not a grants file, and on a command that
  // is not in the table, so a misspelt name cannot leave a page silently refused.
  static std::expected<Grants, DispatchError> parse(std::string_view text);
  // The grants built into the program. A built-in file that fails to read grants
  // nothing (and logs why once): every call is refused rather than every call allowed.
  static const Grants& built_in();
  // The text of the built-in file.
  static std::string_view built_in_text();

  // Whether the window `label` may invoke the command at `index`. Allocates nothing.
  bool allows(std::string_view label, std::size_t index) const;
  bool may_emit(std::string_view label, std::string_view event) const;
  // Whether `page` (a path below the front-end root, "palette/index.html") is one of
  // the label's pages.
  bool shows(std::string_view label, std::string_view page) const;

  const WindowGrant* window(std::string_view label) const;
  std::span<const WindowGrant> windows() const { return windows_; }

 private:
  std::vector<WindowGrant> windows_;  // by label, ascending
  std::vector<std::bitset<command_count>> allowed_;
};

}  // namespace orvane::desktop_dispatch
