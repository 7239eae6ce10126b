// What the application hands to the desktop's opener: the one check on links (a meeting
// link comes from an invite anyone can send) and on files a page asks to have opened,
// and the opening of a link through `platform::Opener` after that check.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "orvane/desktop_state/link_error.hpp"

namespace orvane::platform {
class Opener;
}

namespace orvane::desktop_state {

// Whether the opener may be given `target`: an e-mail or telephone link or an http(s)
// address, each with a word character straight after the scheme.
bool openable_link(std::string_view target);

// The file a page may have opened: `path` resolved (its folders' links followed, its
// last part not), naming a regular file or folder inside one of `roots`, neither
// executable nor a ".desktop" launcher. The error says why not.
std::expected<std::filesystem::path, LinkError> openable_path(const std::filesystem::path& path,
                                                              std::span<const std::filesystem::path> roots);

// Hands `link` to `opener` when `openable_link` takes it; why not otherwise (`link_refused`,
// "Pellum has no program to open links with." without an opener (the program always
// gives one: the desktop's opener), or the opener's own error).
std::expected<void, LinkError> open_link(platform::Opener* opener, std::string_view link);

}  // namespace orvane::desktop_state
