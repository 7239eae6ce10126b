// Why it could not be proven whether a file of a watch folder's `failed` folder is still
// the watch root's: a watch folder or one of its entries could not be checked.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::desktop_recording::commands {

struct WatchRootError {
  struct RootUnlisted { std::filesystem::path root; IoError error; };
  struct EntryUnchecked { std::filesystem::path root; IoError error; };
  // Whether `path` is the same file as `other`, in the watch folder, was not learnt.
  struct NotIndependent { std::filesystem::path path; std::filesystem::path other; IoError error; };
  using Variant = std::variant<RootUnlisted, EntryUnchecked, NotIndependent>;

  template <orvane::detail::AlternativeOf<Variant> A>
  WatchRootError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_recording::commands
