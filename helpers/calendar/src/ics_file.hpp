// One calendar file: read whole without ever blocking (a FIFO or a device named
// "*.ics" is passed over), and parsed by libical in one pass over the text, however
// long its lines.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::calsnap {

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

struct Unread {
  int error = 0;  // the errno of a failed open, else 0
  std::string reason;
};

// The file's bytes, or why it was not read: it cannot be opened, is no regular file
// (links are followed: where a calendar lives is the user's choice), or is larger than
// `max_bytes`.
std::expected<std::string, Unread> read_calendar_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// The text parsed; nothing for a text without a component.
Component parse_calendar(std::string_view text);

}  // namespace orvane::calsnap
