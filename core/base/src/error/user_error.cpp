// Building user-facing errors from the catalogue, their JSON form and their log line.
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <array>

#include "catalogue_case.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane {

namespace {

constexpr std::string_view placeholder = "{provider}";
constexpr std::string_view fallback_provider = "Your summary provider";

const base::error::CatalogueRow& find_row(std::string_view code) {
  const auto rows = base::error::catalogue();
  const auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const base::error::CatalogueRow& row) { return row.code == code; });
  return it != rows.end() ? *it : rows.front();
}

std::string fill_provider(std::string_view templ, std::optional<std::string_view> provider) {
  // Provider names come from settings files: keep them valid UTF-8 for the JSON form.
  const std::string given = provider ? base::text::to_valid_utf8(*provider) : std::string();
  std::string name(base::text::trim_white_space(given));
  const bool fallback = name.empty();
  if (fallback) name = fallback_provider;

  std::string message(templ);
  base::text::replace_all(message, placeholder, name);
  // The fall-back name is capitalised only where it starts the sentence.
  if (!templ.starts_with(placeholder))
    base::text::replace_all(message, fallback_provider, "your summary provider");
  if (fallback) {
    // "your {provider} key" would otherwise read "your your summary provider key".
    base::text::replace_all(message, "Your your summary provider", "Your summary provider");
    base::text::replace_all(message, "your your summary provider", "your summary provider");
    base::text::replace_all(message, "your saved your summary provider", "your saved summary provider");
  }
  return message;
}

}  // namespace

std::string_view user_error_action_name(UserErrorAction action) {
  return user_error_action_names[static_cast<std::size_t>(action)];
}

UserError UserError::make(std::string_view code, std::optional<std::string_view> provider,
                          std::string_view detail) {
  // A detail with a row of its own (no update address) is shown by that row.
  const base::error::CatalogueRow* special = base::error::catalogue_case(code, detail);
  const base::error::CatalogueRow& row = special ? *special : find_row(code);
  UserError e;
  e.code = row.code;
  e.area = row.area();
  e.message = fill_provider(row.message, provider);
  e.action = row.action;
  e.detail = base::error::safe_detail(detail);
  e.id = base::error::short_error_id();
  e.transient = row.transient;
  return e;
}

void UserError::log(const std::string& step) const {
  nlohmann::json line = nlohmann::json::object();
  line["ts"] = base::timefmt::rfc3339_now();
  line["level"] = "error";
  line["step"] = step;
  line["error_id"] = id;
  line["code"] = code;
  line["detail"] = detail;
  // The id is already on the user's screen; a line we could not write is worth a
  // trace warning, since the report will not match anything in the log.
  if (auto written = base::logging::append_log(line); !written)
    spdlog::warn("failed to write error to log file: {}", written.error().text());
}

void to_json(nlohmann::ordered_json& j, const UserError& e) {
  j = nlohmann::ordered_json::object();
  j["code"] = e.code;
  j["area"] = e.area;
  j["message"] = e.message;
  j["action"] = e.action ? nlohmann::ordered_json(user_error_action_name(*e.action)) : nullptr;
  j["detail"] = e.detail;
  j["id"] = e.id;
  j["transient"] = e.transient;
}

}  // namespace orvane
