// The window shell's own operations a page may ask for (window.close, opener.open, …):
// which ones the application grants every window, which of those Linux has no form
// for, and the checks on what a page may open.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace orvane::desktop_shell {

enum class OperationGrant {
  refused,      // not granted to any window
  granted,      // granted to every window ("*")
  unavailable,  // granted, but this platform has no such thing
};

// The grant of operation `name` for the window `label`: refused unless the
// application's grants list it for the label; unavailable where Linux has no form.
OperationGrant operation_grant(std::string_view name, std::string_view label);

// "Operation {} is not allowed in this window" / "{} is not available on this platform".
std::string operation_refused(std::string_view name);
std::string operation_unavailable(std::string_view name);

// Whether the opener may be given `target`: an e-mail or telephone link or an http(s)
// address, each with a word character straight after the scheme.
bool openable_link(std::string_view target);

// The file a page may have opened: `path` resolved (its folders' links followed, its
// last part not), naming a regular file or folder inside one of `roots`, neither
// executable nor a ".desktop" launcher. The error says why not.
std::expected<std::filesystem::path, std::string> openable_path(const std::filesystem::path& path,
                                                                std::span<const std::filesystem::path> roots);

}  // namespace orvane::desktop_shell
