// Why an update feed's document offers nothing usable. Base and the time reader only:
// the feed's fuzz target compiles the reader and this alone.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/reader.hpp"
#include "orvane/base/timefmt_error.hpp"

namespace orvane::desktop_updates::commands {

struct UpdateFeedError {
  struct Unreadable { json::ReadError error; };
  struct Version { std::string version; };  // not a semantic version
  struct PubDate { base::timefmt::TimeParseError error; };
  // No entry for this platform in `platforms`.
  struct PlatformMissing {};
  // Neither `platforms` nor an address and a signature of its own.
  struct NoDownload {};
  using Variant = std::variant<Unreadable, Version, PubDate, PlatformMissing, NoDownload>;

  template <orvane::detail::AlternativeOf<Variant> A>
  UpdateFeedError(A alt) : value(std::move(alt)) {}
  // "the update feed could not be read: {}", "invalid value for `version`: {}", ...
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_updates::commands
