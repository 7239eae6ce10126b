// Where the program writes: results for scripts on standard output, everything else
// (notices, progress, warnings, the error report) on standard error. A result that
// could not be written is a failure of the command, never a silent success; a reader
// that went away ends the command quietly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli {

// Writes all of `text` to standard output: the broken-pipe error when the reader is
// gone, "Error: ..." material (the system's text) for any other failure.
CliResult<> out(std::string_view text);
// Standard error: best effort, nothing to report a failure to.
void err(std::string_view text);

// One line of standard input, read byte by byte so nothing past it is consumed; the
// newline is dropped and the end of input ends the line.
std::expected<std::string, IoError> read_stdin_line();
// Where a dialogue reads its answers: standard input, or a test's script.
using LineReader = std::function<std::expected<std::string, IoError>()>;

// Pretty JSON (two spaces), a final newline, on standard output.
CliResult<> out_json(const nlohmann::ordered_json& value);

// The `--json` output record: ok, command, data, meta { schemaVersion, generatedAt }.
nlohmann::ordered_json json_envelope(std::string_view command, nlohmann::ordered_json data);

}  // namespace orvane::cli
