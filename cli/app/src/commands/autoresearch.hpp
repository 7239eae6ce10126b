// `pellum autoresearch`: the decode-hint research loop for maintainers. `decode-hints`
// runs a corpus and keeps the run as a folder, `compare-decode-hints` sets two runs side
// by side, `list-decode-hints` shows the recent ones. Reports go to standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/error.hpp"

namespace orvane::cli_app {

// Fails with "decode hint eval failed; see <summary.md>" after printing when the
// evaluation has failure messages.
CliResult<> cmd_autoresearch_decode_hints(const std::filesystem::path& corpus,
                                          const std::optional<std::filesystem::path>& out,
                                          const std::optional<std::string>& engine, bool json);
CliResult<> cmd_autoresearch_compare(const std::filesystem::path& left, const std::filesystem::path& right,
                                     const std::optional<std::filesystem::path>& out, bool json);
CliResult<> cmd_autoresearch_list(std::uint64_t limit, bool json);

// The commit of the working directory by `git rev-parse HEAD`, or none when git is
// missing, fails or prints nothing usable.
std::optional<std::string> working_directory_commit();

}  // namespace orvane::cli_app
