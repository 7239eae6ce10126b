// Diagnostic events with a target and named fields, for transcription code. Each
// target is its own spdlog logger ("orvane_core::transcribe", ...), made from the
// default logger's sinks on first use, so a test can register a logger of that name
// with a sink of its own and see exactly the events of one module.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::whisper_guard::diag {

enum class Level { Debug, Info, Warn };

using Field = std::pair<std::string_view, std::string>;

// "message key=value key=value", at `level`, through the logger named `target`.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// A value written as a field: texts in double quotes, lists as [a, b].
std::string quoted(std::string_view text);

}  // namespace orvane::whisper_guard::diag
