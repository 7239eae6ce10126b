// Why a What's New command failed: the program's version is unknown, or the file that
// keeps the version seen could not be locked, read or written.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::desktop_updates::commands {

struct WhatsNewError {
  struct NoVersion {};  // the program's version is unknown
  struct Io { IoError error; };
  using Variant = std::variant<NoVersion, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  WhatsNewError(A alt) : value(std::move(alt)) {}
  WhatsNewError(IoError error) : value(Io{std::move(error)}) {}
  // "App version is unavailable.", or the file system's words.
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_updates::commands
