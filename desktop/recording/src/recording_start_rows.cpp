// The start and stop rows: the start on the calling thread (it never waits for the
// capture), the stop's request on the blocking pool.
#include "orvane/desktop_recording/recording_start_rows.hpp"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_recording::commands {

namespace dd = desktop_dispatch;

namespace {

std::expected<void, UserError> stop_on_pool(const std::shared_ptr<desktop_state::AppState>& state,
                                            const RecordingStartRowServices& s) {
  dd::TaskRuntime* pool = s.runtime ? s.runtime() : nullptr;
  std::expected<void, desktop_state::commands::StopError> stopped;
  try {
    if (pool == nullptr) {
      stopped = stop_recording_now(*state, s.stop);
    } else {
      stopped = pool->blocking([state, stop = s.stop] { return stop_recording_now(*state, stop); }).get();
    }
  } catch (const std::exception& e) {
    return std::unexpected(stop_user_error(fmt::format("Stopping did not finish: {}", e.what())));
  }
  if (!stopped) return std::unexpected(stop_user_error(stopped.error().text()));
  return {};
}

}  // namespace

void bind_recording_start_rows(dd::Rows& rows, const RecordingStartRowServices& services) {
  rows.bind("cmd_start_recording",
            dd::command(dd::state<desktop_state::AppState>(), dd::optional_key<std::string>("mode"),
                        dd::optional_key<std::string>("intent"), dd::optional_key<bool>("allowDegraded"),
                        dd::optional_key<std::string>("title"), dd::optional_key<std::string>("language"),
                        dd::optional_key<std::string>("source"), dd::optional_key<bool>("consentConfirmed"),
                        dd::optional_key<calendar::CalendarEvent>("calendarEvent"),
                        dd::optional_key<std::string>("origin"),
                        [start = services.start](
                            const std::shared_ptr<desktop_state::AppState>& state, std::optional<std::string> mode,
                            std::optional<std::string> intent, std::optional<bool> degraded,
                            std::optional<std::string> title, std::optional<std::string> language,
                            std::optional<std::string> source, std::optional<bool> confirmed,
                            std::optional<calendar::CalendarEvent> event,
                            std::optional<std::string> origin) -> std::expected<dd::Answer, UserError> {
                          const StartArguments args{std::move(mode),     std::move(intent), degraded,
                                                    std::move(title),    std::move(language), std::move(source),
                                                    confirmed,           std::move(event),  std::move(origin)};
                          auto outcome = start_recording(*state, args, start);
                          if (!outcome) return std::unexpected(std::move(outcome.error()));
                          return dd::success(start_outcome_json(*outcome).dump(
                              -1, ' ', false, nlohmann::json::error_handler_t::replace));
                        }));
  rows.bind("cmd_stop_recording", dd::command(dd::state<desktop_state::AppState>(),
                                              [services](const std::shared_ptr<desktop_state::AppState>& state) {
                                                return stop_on_pool(state, services);
                                              }));
}

}  // namespace orvane::desktop_recording::commands
