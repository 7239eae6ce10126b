// Small helpers of the program's own terminal dialogues and of the local model server
// (Ollama) the coach runs on: the model list, starting the server, machine facts to
// size a model by, and saving the chosen model.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/output.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

// Asks "{label} (blank when done): " on standard error until a blank line, the end of
// input or a read error (which is dropped); the trimmed answers in typing order.
std::vector<std::string> prompt_list(std::string_view label, const LineReader& read_line = read_stdin_line);

// The server's model names (trimmed, distinct, non-empty, in answer order), or the
// error with the client's text, the JSON reader's, or "Ollama HTTP {status}: {body}".
// The whole exchange is limited to 2 s and the answer to 10 MiB.
CliResult<std::vector<std::string>> ollama_list_tags(std::string_view base);

// How long `program --version` may run before the program counts as not responding: a
// tool that hangs (waiting on a server, a lock, a terminal) must not hold the command up.
inline constexpr std::chrono::seconds version_time_limit{5};

// Whether `program` (a name searched on PATH, or a path) responds: run with the single
// argument "--version", nothing on its standard input and its output dropped, it exits
// with status 0 within `time_limit`. Not found, not startable, any other status, a
// signal or running past the limit (the run is then killed) all mean it does not.
bool program_runs(std::string_view program, std::chrono::milliseconds time_limit = version_time_limit);

// Starts the server: through the user's systemd unit `ollama.service` when the service
// manager responds and has that unit, else `ollama serve` in a session of its own with
// its streams on /dev/null, left running.
CliResult<> start_ollama(bool ollama_available, bool service_manager_available);

// Machine facts under their kernel-setting names: "hw.memsize" (memory in bytes) and
// "machdep.cpu.brand_string" (the processor's model name). Anything else fails with
// "sysctl {name} failed".
CliResult<std::string> sysctl_value(std::string_view name);

// Sets the coach's model in `config` and writes that one key into the settings file,
// every other byte left as it was; the configuration in memory keeps the new name even
// when the write fails.
CliResult<> save_coach_model(config::Config& config, std::string_view name);

}  // namespace orvane::cli_app
