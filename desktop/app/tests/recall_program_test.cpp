// The real `pellum-app-dev` answers a Recall question from its main window: over a
// generated library, `cmd_recall_chat_send` searches, authorizes the excerpts and
// streams the answer of a stand-in Ollama server on loopback to the page as
// "recall-chat-chunk" events and one "recall-chat-done". The server is sent the
// question and the open note's excerpt, never the restricted note that matches as well.
// Under Xvfb with a session bus.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/library_generator.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view ask_script = R"js(
const chunks = [];
const errors = [];
let dones = 0;
await window.pellumShell.listen('recall-chat-chunk', (e) => chunks.push(e.payload));
await window.pellumShell.listen('recall-chat-error', (e) => errors.push(e.payload));
await window.pellumShell.listen('recall-chat-done', () => { dones += 1; });
const sent = await call('cmd_recall_chat_send', { message: 'zebracrossing budget' });
const deadline = Date.now() + 30000;
while (dones === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
await new Promise((r) => setTimeout(r, 200));
const text = chunks.filter((c) => c.type === 'text').map((c) => c.text).join('');
return { sent, text, errors, dones };
)js";

void write_note(const fs::path& path, std::string_view title, std::string_view extra, std::string_view summary) {
  std::ofstream(path) << "---\ntitle: \"" << title << "\"\ntype: meeting\ndate: 2026-03-02T10:00:00Z\n"
                      << extra << "---\n\n# " << title << "\n\n## Summary\n\n" << summary << "\n";
}

TEST(RecallProgram, AQuestionIsAnsweredFromTheLibraryThroughTheLocalServer) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  test_support::LibraryShape shape;
  shape.notes = 300;
  shape.mean_note_bytes = 4 * 1024;
  (void)test_support::generate_library(home.meetings() / "gen", shape);
  write_note(home.meetings() / "2026-03-02-budget.md", "Budget review", "",
             "- The zebracrossing budget is 4711 euros for the spring.");
  write_note(home.meetings() / "2026-03-02-board.md", "Board only", "sensitivity: restricted\n",
             "- The zebracrossing budget hides the merger with Northwind.");

  std::mutex mutex;
  std::vector<std::string> bodies;
  test_support::LoopbackServer ollama;
  ollama.server().Post("/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
    {
      const std::lock_guard lock(mutex);
      bodies.push_back(req.body);
    }
    res.set_content("{\"message\":{\"content\":\"It is \"}}\n{\"message\":{\"content\":\"4711 euros.\"},\"done\":true}\n",
                    "application/x-ndjson");
  });
  ollama.start();
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string()
                               << "\"\n[summarization]\nengine = \"ollama\"\nollama_url = \"" << ollama.url() << "\"\n";

  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, ask_script,
                                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}},
                                        90s);
  ollama.stop();
  ASSERT_FALSE(run.report.is_null()) << run.err;
  EXPECT_EQ(run.report, (nlohmann::json{{"sent", {{"answer", nullptr}}},
                                        {"text", "It is 4711 euros."},
                                        {"errors", nlohmann::json::array()},
                                        {"dones", 1}}))
      << run.report.dump() << "\n"
      << run.err;

  const std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 1u);
  const auto body = nlohmann::json::parse(bodies[0], nullptr, false);
  ASSERT_TRUE(body.is_object()) << bodies[0];
  EXPECT_EQ(body["stream"], true);
  const std::string prompt = body["messages"].back()["content"];
  EXPECT_NE(prompt.find("User question: zebracrossing budget"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("4711 euros"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("Northwind"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("Board only"), std::string::npos) << prompt;
}

}  // namespace
}  // namespace orvane::desktop_app
