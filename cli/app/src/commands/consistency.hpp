// `pellum consistency` and `pellum export`: decisions that contradict earlier ones and
// commitments gone stale, reported with every note text escaped for the terminal and
// the JSON on standard output; and one CSV row per meeting, to standard output or to a
// file that appears whole or not at all.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/library.hpp"
#include "orvane/cli_tree/queries.hpp"

namespace orvane::cli_app {

CliResult<> cmd_consistency(const cli_tree::Consistency& command, const config::Config& config);
CliResult<> cmd_export(const cli_tree::Export& command, const config::Config& config);

// One CSV field: quoted only when it holds a comma, a double quote, CR or LF, inner
// quotes doubled; a field beginning with "=", "+", "-", "@", a tab or CR gets a leading
// "'" so a spreadsheet shows it as text instead of running it.
std::string csv_field(std::string_view text);

// Runs once after every listed note is read and before any is checked again: where a
// test changes a note as another program would mid-export. Nothing by default.
std::function<void()>& export_before_recheck();

}  // namespace orvane::cli_app
