// Where the program writes: results for scripts on standard output, everything else
// (notices, progress, warnings, the error report) on standard error. A result that
// could not be written is a failure of the command, never a silent success; a reader
// that went away ends the command quietly.
#pragma once

#include <initializer_list>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::cli_app {

// Writes all of `text` to standard output: the broken-pipe error when the reader is
// gone, "Error: ..." material (the system's text) for any other failure.
CliResult<> out(std::string_view text);

// A value read after parsing that the command cannot use (a date, a duration) ends
// the command as the parser ends it: "error: {the refusal}", the usage of the command
// named by `chain` (from the root down), the pointer to --help, status 2.
CliError usage_refusal(std::initializer_list<std::string_view> chain, const CliError& refused);
// Standard error: best effort, nothing to report a failure to.
void err(std::string_view text);

// A result made of the library's own text (a note, an export): to a terminal with every
// control but line feed and tab escaped, so a title cannot retitle the window or clear
// the screen; to a pipe or a file byte for byte.
CliResult<> out_library_text(std::string_view text);
// The same rule for one field of a result that `out` writes.
std::string shown_on_stdout(std::string_view text);

// Whether `fd` shows colour: a terminal, `NO_COLOR` unset or empty, `TERM` not "dumb".
// Every coloured text the program writes asks this first.
bool shows_colour(int fd);

// One line of standard input, read byte by byte so nothing past it is consumed; the
// newline is dropped and the end of input ends the line.
std::expected<std::string, IoError> read_stdin_line();
// The same, but nothing when the input ended before the line began: no answer at all,
// unlike an empty line.
std::expected<std::optional<std::string>, IoError> read_stdin_answer();
// Where a dialogue reads its answers: standard input, or a test's script.
using LineReader = std::function<std::expected<std::string, IoError>()>;

// Pretty JSON (two spaces), a final newline, on standard output. Typed records keep
// their members in the order built (ordered_json); generic objects (nlohmann::json)
// come out sorted by key. Text that is not UTF-8 shows U+FFFD.
CliResult<> out_json(const nlohmann::ordered_json& value);
CliResult<> out_json(const nlohmann::json& value);
// The same document without spaces or line breaks: one line, then a newline.
CliResult<> out_json_line(const nlohmann::ordered_json& value);

// The `--json` output record: ok, command, data, meta { schemaVersion, generatedAt },
// generatedAt in local time with the fewest fraction digits (none on a whole second)
// and "+00:00" for a zero offset.
nlohmann::ordered_json json_envelope(std::string_view command, nlohmann::ordered_json data);
nlohmann::ordered_json json_envelope_at(std::string_view command, nlohmann::ordered_json data,
                                        base::timefmt::Clock::time_point generated_at);

// A value as a generic object prints: the keys of every object, at every depth, in
// ascending byte order, whatever order they were built in. For payloads built key by
// key, and for a record (or a whole envelope) turned into a generic value.
nlohmann::ordered_json generic_json(const nlohmann::ordered_json& value);

}  // namespace orvane::cli_app
