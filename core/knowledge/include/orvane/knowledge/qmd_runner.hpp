// Running the user's own `qmd` for its collection registry, and reading what it says.
// `qmd` acts on the user's registry, so it inherits the user's environment; it gets no
// stdin, bounded output and the time left of one retirement, and runs in "/" so it
// never adopts a `.qmd/` index from our working directory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/knowledge/error.hpp"

namespace orvane::knowledge {

inline constexpr std::uint64_t qmd_stdout_budget = 524'288;
inline constexpr std::uint64_t qmd_stderr_budget = 65'536;
inline constexpr std::uint32_t qmd_command_budget = 1024;
inline constexpr std::size_t qmd_collection_budget = 128;

using QmdDeadline = std::chrono::steady_clock::time_point;

// The runner's failure: a passed deadline, a stream over its budget, or the I/O error
// that kept the command from running (NotFound when no `qmd` is installed).
struct QmdRunError {
  enum class Kind { deadline, stdout_budget, stderr_budget, execution };
  Kind kind = Kind::execution;
  IoErrorKind io_kind = IoErrorKind::Other;
  std::string detail;
  std::string text() const;
};

struct QmdOutput {
  std::string stdout_text;  // UTF-8, invalid sequences replaced
  bool success = false;
};

struct SystemQmdRunner {
  // `program` is looked up on the inherited PATH.
  std::string program = "qmd";
  std::expected<QmdOutput, QmdRunError> run_until(std::span<const std::string> arguments, QmdDeadline deadline) const;
};

// What every `qmd` command of one retirement shares.
struct QmdRegistryBudget {
  QmdDeadline deadline;
  std::uint32_t commands = 0;
  SystemQmdRunner runner;
  bool registry_reached = false;  // some command ran and exited successfully
};

std::expected<QmdOutput, KnowledgeError> run_qmd_registry_command(QmdRegistryBudget& budget,
                                                                  std::vector<std::string> arguments);

// The names of `qmd collection list` in listed order, or why the output is not one.
std::expected<std::vector<std::string>, KnowledgeError> parse_qmd_collection_list(std::string_view output);
// The one absolute "Path:" of `qmd collection show`, else none.
std::optional<std::string> parse_qmd_collection_path(std::string_view output);

}  // namespace orvane::knowledge
