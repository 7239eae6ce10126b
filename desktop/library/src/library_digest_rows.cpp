// The digest rows: each call reads the settings afresh and hands the library's reads to
// the blocking pool, so the task's worker never waits on the disk or the graph.
#include <exception>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_library/library_digest_rows.hpp"
#include "orvane/desktop_library/library_error.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::desktop_library {

namespace dd = desktop_dispatch;
namespace dc = commands;

namespace {

// The work's answer, or "{what} worker failed: {}" when the worker itself fails.
template <class Work>
auto on_pool(const LibraryDigestRowServices& s, std::string_view what, Work work)
    -> std::expected<typename decltype(work())::value_type, dc::LibraryError> {
  dd::TaskRuntime* pool = s.runtime ? s.runtime() : nullptr;
  try {
    auto done = pool != nullptr ? pool->blocking(std::move(work)).get() : work();
    if (!done) return std::unexpected(dc::LibraryError(std::move(done.error())));
    return std::move(*done);
  } catch (const std::exception& e) {
    return std::unexpected(dc::LibraryError::WorkerFailed{std::string(what), e.what()});
  } catch (...) {
    return std::unexpected(dc::LibraryError::WorkerFailed{std::string(what), "unknown failure"});
  }
}

std::expected<json::Json, dc::LibraryError> weekly_summary(const LibraryDigestRowServices& s) {
  auto markdown = on_pool(s, "cmd_weekly_summary", [settings = s.settings] {
    return dc::build_weekly_summary(settings->load(), base::timefmt::Clock::now());
  });
  if (!markdown) return std::unexpected(std::move(markdown.error()));
  json::Json answer = json::Json::object();
  answer["markdown"] = std::move(*markdown);
  return answer;
}

std::expected<desktop_state::library_records::ProactiveContextBundle, dc::LibraryError> proactive_context(
    const LibraryDigestRowServices& s) {
  return on_pool(s, "proactive context",
                 [settings = s.settings, graph = s.losing_touch ? s.losing_touch : dc::graph_losing_touch()] {
                   return dc::build_proactive_context_bundle(settings->load(),
                                                             base::timefmt::Clock::now(), graph);
                 });
}

}  // namespace

void bind_library_digest_rows(dd::Rows& rows, const LibraryDigestRowServices& services) {
  rows.bind("cmd_weekly_summary", dd::command([services] { return weekly_summary(services); }));
  rows.bind("cmd_proactive_context_bundle", dd::command([services] { return proactive_context(services); }));
  rows.bind("cmd_list_voices", dd::command([] {
              auto voices = dc::voice_profiles_answer(speakers::voice::db_path());
              return voices ? dd::answer_record(*voices) : dd::answer_error(voices.error().text());
            }));
}

}  // namespace orvane::desktop_library
