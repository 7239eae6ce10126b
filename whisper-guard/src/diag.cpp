// Target loggers are looked up by name on every event: registration is the test seam.
#include "orvane/whisper_guard/diag.hpp"

#include <spdlog/spdlog.h>


namespace orvane::whisper_guard::diag {

namespace {

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  const std::string name(target);
  if (auto found = spdlog::get(name)) return found;
  auto made = spdlog::default_logger()->clone(name);
  try {
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto found = spdlog::get(name)) return found;
  }
  return made;
}

spdlog::level::level_enum level_of(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
  }
  return spdlog::level::info;
}

}  // namespace

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  auto logger = logger_for(target);
  const auto lvl = level_of(level);
  if (!logger->should_log(lvl)) return;
  std::string line(message);
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += value;
  }
  logger->log(lvl, "{}", line);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace orvane::whisper_guard::diag
