// The library list and search rows: each call's notes are read on the blocking pool, so
// the task's worker never waits on the disk. A listing's files left out as no note are
// kept for the page that asks next.
#include <exception>
#include <memory>
#include <optional>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_library/meeting_detail.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_library {

namespace dd = desktop_dispatch;
namespace dc = commands;

namespace {

using Rows = std::expected<json::Json, dc::LibraryError>;

// The files the last listing left out, as cmd_library_left_out answers them; none
// before the first listing.
using LeftOutSlot = desktop_state::Guarded<std::optional<json::Json>>;

Rows search_answer(const std::string& query, const MeetingLibraryRowServices& s,
                   const std::shared_ptr<LeftOutSlot>& named) {
  dd::TaskRuntime* pool = s.runtime ? s.runtime() : nullptr;
  // The rows read their notes' people and length, so they are made on the pool too.
  auto work = [query, settings = s.settings, named]() -> Rows {
    std::vector<note::markdown::LeftOut> left_out;
    auto hits = dc::search_worker(query, *settings, &left_out);
    if (!hits) return std::unexpected(dc::LibraryError(std::move(hits.error())));
    if (base::text::trimmed_valid_utf8(query).empty()) named->set(dc::left_out_rows(left_out));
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
  const auto named = std::make_shared<LeftOutSlot>();
  rows.bind("cmd_list_meetings",
            dd::command(dd::optional_key<std::uint64_t, json::UsizeCodec>("limit"), dd::optional_key<bool>("meetingsOnly"),
                        [services, named](std::optional<std::uint64_t> limit, std::optional<bool> meetings_only) {
                          const std::uint64_t kept = dc::clamp_list_limit(limit);
                          const bool only = meetings_only.value_or(false);
                          dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
                          return dc::list_meetings(
                              [settings = services.settings, kept, only, named]() -> Rows {
                                std::vector<note::markdown::LeftOut> left_out;
                                auto listed = dc::meeting_inventory(*settings, kept, only, &left_out);
                                if (listed) named->set(dc::left_out_rows(left_out));
                                return listed;
                              },
                              pool);
                        }));
  rows.bind("cmd_library_left_out", dd::command([services, named]() -> Rows {
              if (auto last = named->get()) return std::move(*last);
              dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
              auto work = [settings = services.settings, named]() -> Rows {
                auto found = dc::left_out_notes(*settings);
                if (found) named->set(*found);
                return found;
              };
              try {
                return pool != nullptr ? pool->blocking(std::move(work)).get() : work();
              } catch (const std::exception& e) {
                return std::unexpected(dc::LibraryError::WorkerFailed{"cmd_library_left_out", e.what()});
              }
            }));
  rows.bind("cmd_search", dd::command(dd::key<std::string>("query"), [services, named](const std::string& query) {
              return search_answer(query, services, named);
            }));
  rows.bind("cmd_get_meeting_detail", dd::command(dd::key<std::string>("path"), [services](const std::string& path) {
              return detail_answer(path, services);
            }));
}

}  // namespace orvane::desktop_library
