// Why a link or a file a page asked to have opened was not handed to the opener, or
// why the opener failed: each text is the sentence the page shows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/platform/errors.hpp"

namespace orvane::desktop_state {

// The refusal of a link `openable_link` does not take. It does not repeat the link:
// meeting links carry their rooms' passwords.
inline constexpr std::string_view link_refused = "Pellum opens only web, e-mail and telephone links.";

struct LinkError {
  // A file refused by `openable_path`.
  struct NotAbsolute {};
  struct FolderUnresolved { std::filesystem::path folder; std::error_code reason; };
  struct Missing { std::filesystem::path path; };
  struct IsLink {};
  struct NotFileOrFolder {};
  struct Executable {};
  struct Launcher {};
  struct OutsideRoots {};
  // A link refused by `open_link`, or the opener's own failure.
  struct LinkRefused {};
  struct NoOpener {};
  struct Opener { platform::PlatformError error; };
  using Variant = std::variant<NotAbsolute, FolderUnresolved, Missing, IsLink, NotFileOrFolder, Executable, Launcher,
                               OutsideRoots, LinkRefused, NoOpener, Opener>;

  template <orvane::detail::AlternativeOf<Variant> A>
  LinkError(A alt) : value(std::move(alt)) {}
  LinkError(platform::PlatformError error) : value(Opener{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_state
