// A Recall turn on a generated library of 10,000 notes with a stand-in Ollama server that
// answers at once: from the send to "recall-chat-done" (the search, the authorized reads
// of the focused meeting and the excerpts, the re-verifications and the stream) beside
// the same search plus one bare streamed request to the same server. Then the
// re-verification of 32 sources at the 80 MiB budget, beside reading the same bytes.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "best_time.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_recall/recall_turn.hpp"
#include "orvane/http/client.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace dc = orvane::desktop_recall::commands;
using orvane::bench::best_ms;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;

constexpr int runs = 3;
constexpr const char* answer = "{\"message\":{\"content\":\"On Friday.\"},\"done\":true}\n";

}  // namespace

int main() {
  TempDir root;
  const fs::path meetings = root / "meetings";
  const fs::path config_path = root / "config.toml";
  fs::create_directories(meetings);
  ScopedEnv data("ORVANE_DATA_DIR", (root / "data").string());
  ScopedEnv config_env("ORVANE_CONFIG_PATH", config_path.string());

  orvane::test_support::LoopbackServer stub;
  stub.server().Post("/api/chat", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(answer, "application/x-ndjson");
  });
  stub.start();
  std::ofstream(config_path) << "output_dir = \"" << meetings.string() << "\"\n[summarization]\nengine = \"ollama\"\n"
                             << "ollama_url = \"" << stub.url() << "\"\n";

  orvane::test_support::LibraryShape shape;
  shape.notes = 10'000;
  const auto library = orvane::test_support::generate_library(meetings / "gen", shape);
  const orvane::config::Config config = orvane::config::Config::load_from(config_path);
  const std::string query = library.words_by_rank[60];
  const auto focused = std::ranges::find_if(library.notes, [](const auto& note) { return !note.restricted; });
  orvane::desktop_main::commands::set_recall_workspace_state(orvane::desktop_main::commands::recall_workspace_path(),
                                                             {.current_meeting_path = focused->path.string()});

  dc::RecallChatServices services;
  services.conversation = std::make_shared<
      orvane::desktop_state::Guarded<std::vector<orvane::desktop_state::commands::RecallTurnRecord>>>();
  services.slot = std::make_shared<orvane::desktop_state::commands::RecallTurnSlot>();
  services.counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  int done = 0;
  services.emit = [&](std::string_view event, const nlohmann::json&) { done += event == dc::recall_done_event; };

  // A first run of each builds the search's index; the figures are the warm ones.
  (void)orvane::search::search_with_mode(query, config, {}, orvane::search::SearchMode::Auto);
  const double turn = best_ms(runs, [&] {
    dc::clear_recall_conversation(services.conversation);
    if (auto sent = dc::recall_chat_send(query, services); !sent)
      std::fprintf(stderr, "turn failed: %s\n", sent.error().text().c_str());
  });
  const double baseline = best_ms(runs, [&] {
    (void)orvane::search::search_with_mode(query, config, {}, orvane::search::SearchMode::Auto, nullptr, 5);
    orvane::http::Request request(stub.url() + "/api/chat");
    request.body = "{}";
    (void)orvane::http::send_to(request, orvane::http::Limits(std::chrono::seconds(120), std::nullopt),
                                {[](std::string_view, const orvane::http::Response&) { return true; }, nullptr});
  });
  if (done < runs) std::fprintf(stderr, "only %d turns ended with recall-chat-done\n", done);

  // 32 notes of 2.5 MiB: the whole 80 MiB budget.
  std::vector<orvane::desktop_state::commands::RecallSource> sources;
  std::uint64_t bytes = 0;
  const std::string filler(2'621'440 - 200, 'x');
  for (int i = 0; i < 32; ++i) {
    const fs::path note = meetings / fmt::format("large-{}.md", i);
    std::ofstream(note) << "---\ntitle: Large " << i << "\ntype: meeting\ndate: 2026-03-05T09:00:00Z\n---\n\n"
                        << filler;
    const auto read = orvane::search::read_authorized_meeting(note, config, false);
    if (!read || !dc::authorize_recall_source(sources, *read)) {
      std::fprintf(stderr, "could not authorize %s\n", note.c_str());
      return 1;
    }
    bytes += read->content.size();
  }
  const double reverify = best_ms(runs, [&] {
    if (!dc::reverify_recall_sources(sources, config)) std::fprintf(stderr, "re-verification failed\n");
  });
  const double plain_read = best_ms(runs, [&] {
    for (const orvane::desktop_state::commands::RecallSource& s : sources) (void)orvane::base::util::read_file(s.path);
  });

  fmt::print("recall turn (search, authorized sources, stream): {:.1f} ms\n", turn);
  fmt::print("its search plus a bare stream: {:.1f} ms\n", baseline);
  fmt::print("re-verification of 32 sources, {} MiB: {:.1f} ms beside {:.1f} ms of plain reads\n", bytes >> 20,
             reverify, plain_read);
  fmt::print(
      "recall turn at 10,000 notes: {:.3f} s, ratio {:.2f} to its search plus a bare stream (goal: ratio ≤ 1.3)\n",
      turn / 1000, baseline > 0 ? turn / baseline : 0.0);
  return 0;
}
