// The Google client's commands: a client typed in or read from Google's client file,
// and one account disconnected.
#include <fstream>
#include <iterator>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/calendar_errors.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

namespace fs = std::filesystem;

// The file's text, read no further than one byte past the limit, so a file that grew
// after it was measured is refused rather than cut short.
std::expected<std::string, CalendarError> read_client_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found)
    return std::unexpected(CalendarError::Fixed{client_file_unopened});
  const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
  if (!fs::is_regular_file(status) || ec || size > max_client_file_bytes)
    return std::unexpected(CalendarError::Fixed{client_file_unfit});
  std::ifstream in(path, std::ios::binary);
  std::string text(max_client_file_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || (!in && !in.eof())) return std::unexpected(CalendarError::Fixed{client_file_unread});
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > max_client_file_bytes) return std::unexpected(CalendarError::Fixed{client_file_unfit});
  return text;
}

}  // namespace

std::expected<void, CalendarError> import_credentials(const desktop_state::Settings& settings, const fs::path& path) {
  auto text = read_client_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = json::read<json::Json>(*text);
  if (!parsed) return std::unexpected(CalendarError::Fixed{client_file_not_json});
  if (!parsed->is_object() || !parsed->contains("installed"))
    return std::unexpected(CalendarError::Fixed{client_not_desktop});
  const json::Json& installed = (*parsed)["installed"];
  const json::Json* id = installed.is_object() && installed.contains("client_id") ? &installed["client_id"] : nullptr;
  if (id == nullptr || !id->is_string()) return std::unexpected(CalendarError::Fixed{client_file_without_id});
  std::optional<std::string> secret;
  if (installed.contains("client_secret") && installed["client_secret"].is_string())
    secret = installed["client_secret"].get<std::string>();
  return save_oauth_client(settings, id->get<std::string>(), secret);
}

std::expected<void, CalendarError> disconnect_account(const desktop_state::Settings& settings,
                                                      std::string_view account_id) {
  const std::lock_guard held(settings_lock());
  // Strict: a lenient load would write the defaults over a file it could not read.
  auto config = settings.load_strict();
  if (!config) return std::unexpected(CalendarError::Fixed{disconnect_failed});
  auto& accounts = config->calendar.google_accounts;
  if (std::ranges::none_of(accounts, [&](const auto& a) { return a.id == account_id; }))
    return std::unexpected(CalendarError::Fixed{account_not_found});
  if (auto removed = delete_tokens(account_id); !removed) return removed;
  std::erase_if(accounts, [&](const auto& a) { return a.id == account_id; });
  const auto saved = config->save_to(settings.path());
  bump_settings_generation();
  if (!saved) return std::unexpected(CalendarError::Fixed{disconnect_save_failed});
  calendar::set_google_events({});
  {
    auto locked = lock_feed_state();
    locked.state = GoogleCalendarState{};
  }
  std::error_code ignored;
  fs::remove(calendar_cache_path(), ignored);
  return {};
}

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar {

void bind_google_client_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings) {
  namespace dd = desktop_dispatch;
  auto answer = [](std::expected<void, google_calendar::CalendarError> done) -> std::expected<void, UserError> {
    if (!done) return std::unexpected(desktop_main::google_calendar::calendar_user_error(done.error().text()));
    return {};
  };
  rows.bind("cmd_google_calendar_configure",
            dd::command(dd::key<std::string>("clientId"), dd::optional_key<std::string>("clientSecret"),
                        [answer, settings](const std::string& id, const std::optional<std::string>& secret) {
                          std::optional<std::string_view> given;
                          if (secret) given = *secret;
                          return answer(google_calendar::save_oauth_client(*settings, id, given));
                        }));
  rows.bind("cmd_google_calendar_import_credentials",
            dd::command(dd::key<std::string>("path"), [answer, settings](const std::string& path) {
              return answer(google_calendar::import_credentials(*settings, path));
            }));
  rows.bind("cmd_google_calendar_disconnect",
            dd::command(dd::key<std::string>("accountId"), [answer, settings](const std::string& account) {
              return answer(google_calendar::disconnect_account(*settings, account));
            }));
}

}  // namespace orvane::desktop_calendar
