// The user account facts the core needs from the operating system: the home
// directory from the account database, the preferred interface language and
// the entropy source.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace orvane::platform {

// Home directory recorded for the current user in the account database.
std::optional<std::filesystem::path> account_home_dir();

// The user's preferred interface language tag ("pt-BR", "zh-Hans-CN"), taken from
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order; "C" and "POSIX" mean none.
std::optional<std::string> preferred_language();

// Fills `out` from the operating system's entropy source; false when it fails.
bool fill_random(std::span<std::byte> out);

}  // namespace orvane::platform
