// The library list and search rows: each call's notes are read on the blocking pool, so
// the task's worker never waits on the disk.
#include <exception>

#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_library/meeting_detail.hpp"
#include "orvane/desktop_library/meeting_library.hpp"

namespace orvane::desktop_library {

namespace dd = desktop_dispatch;
namespace dc = commands;

namespace {

using Rows = std::expected<json::Json, dc::LibraryError>;

Rows search_answer(const std::string& query, const MeetingLibraryRowServices& s) {
  dd::TaskRuntime* pool = s.runtime ? s.runtime() : nullptr;
  // The rows read their notes' people and length, so they are made on the pool too.
  auto work = [query, settings = s.settings]() -> Rows {
    auto hits = dc::search_worker(query, *settings);
    if (!hits) return std::unexpected(dc::LibraryError(std::move(hits.error())));
    return dc::search_rows(*hits);
  };
  try {
    return pool != nullptr ? pool->blocking(std::move(work)).get() : work();
  } catch (const std::exception& e) {
    return std::unexpected(dc::LibraryError::WorkerFailed{"cmd_search", e.what()});
  }
}

using Detail = std::expected<desktop_state::library_records::MeetingDetail, UserError>;

Detail detail_answer(const std::string& path, const MeetingLibraryRowServices& s) {
  dd::TaskRuntime* pool = s.runtime ? s.runtime() : nullptr;
  try {
    auto work = [path, settings = s.settings] { return dc::meeting_detail_worker(path, *settings); };
    return pool != nullptr ? pool->blocking(std::move(work)).get() : work();
  } catch (const std::exception&) {
    return std::unexpected(UserError::make("app.unknown", std::nullopt, "meeting detail worker failed"));
  }
}

}  // namespace

void bind_meeting_library_rows(dd::Rows& rows, const MeetingLibraryRowServices& services) {
  rows.bind("cmd_list_meetings",
            dd::command(dd::optional_key<std::uint64_t, json::UsizeCodec>("limit"), dd::optional_key<bool>("meetingsOnly"),
                        [services](std::optional<std::uint64_t> limit, std::optional<bool> meetings_only) {
                          const std::uint64_t kept = dc::clamp_list_limit(limit);
                          const bool only = meetings_only.value_or(false);
                          dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
                          return dc::list_meetings(
                              [settings = services.settings, kept, only] {
                                return dc::meeting_inventory(*settings, kept, only);
                              },
                              pool);
                        }));
  rows.bind("cmd_search", dd::command(dd::key<std::string>("query"), [services](const std::string& query) {
              return search_answer(query, services);
            }));
  rows.bind("cmd_get_meeting_detail", dd::command(dd::key<std::string>("path"), [services](const std::string& path) {
              return detail_answer(path, services);
            }));
}

}  // namespace orvane::desktop_library
