#include "commands/health.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "app/home.hpp"
#include "app/output.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/plain.hpp"

namespace orvane::cli_app {

namespace {

std::string_view mark(const health::HealthItem& item) {
  if (item.state == "ready") return "✓";
  if (item.state == "attention") return "!";
  return "?";
}

std::size_t attention_count(const std::vector<health::HealthItem>& items) {
  return static_cast<std::size_t>(std::ranges::count(items, std::string_view("attention"), &health::HealthItem::state));
}

}  // namespace

std::string health_text(const std::vector<health::HealthItem>& items) {
  std::string text;
  for (const auto& item : items)
    text += fmt::format("  {} {}{}\n    {}\n", mark(item), item.label, item.optional ? " (optional)" : "", item.detail);
  const bool all_ready = std::ranges::all_of(items, [](const auto& item) { return item.state == "ready"; });
  if (all_ready) return text + "\nAll systems ready.\n";
  const std::size_t attention = attention_count(items);
  return text + fmt::format("\n{} item{} need attention.\n", attention, attention == 1 ? "" : "s");
}

nlohmann::ordered_json health_document(const std::vector<health::HealthItem>& items, const config::Config& config,
                                       base::timefmt::Clock::time_point generated_at) {
  const auto resolution = transcribe::transcription_engine_resolution(config);
  const std::size_t attention = attention_count(items);
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& item : items) rows.push_back(transcribe::health::to_json(item));
  nlohmann::ordered_json data;
  data["all_ready"] = attention == 0;
  data["attention_count"] = attention;
  data["effective_engine"] = resolution.engine;
  data["engine"] = config.transcription.engine;
  data["items"] = std::move(rows);
  data["model"] = config.transcription.model;
  data["reason"] = resolution.reason;
  nlohmann::ordered_json document = json_envelope_at("pellum health", std::move(data), generated_at);
  for (const char* key : {"engine", "effective_engine", "reason"}) document[key] = document["data"][key];
  return generic_json(document);
}

CliResult<> cmd_health(bool json, const config::Config& config) {
  auto items = health::check_all(config);
  // Settings written where this pellum does not look would otherwise seem to be in force.
  for (const auto& file : unread_settings_files())
    items.push_back({"Settings file", "attention", unread_settings_text(file), false});
  if (json) return out_json(health_document(items, config, base::timefmt::Clock::now()));
  err(health_text(items));
  return {};
}

}  // namespace orvane::cli_app
