// An id handed out stays with the note it went out for: every road that hands a
// meeting's id out (a webhook's payload, test, delivery and resumed delivery, the AI
// apps' list, search and the `uri` they are given, the desktop's share and the links of
// its post-meeting panel) against every change a note and its library go through (a
// copy of each kind a file manager or a sync tool makes, Pellum's rename, a move in the
// file manager, a new title, the selection changed, the library copied and the settings
// pointed at the copy). After each, the road hands the meeting out under the id it gave
// before, that id opens it as a link and reads it through the AI apps' server, and a copy
// handed out by the same road is given an id of its own, which opens the copy.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/agents/palette_action.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar_notes/meeting_link.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/connector_rows.hpp"
#include "orvane/desktop_library/post_meeting.hpp"
#include "orvane/desktop_shortcuts/palette_dispatch.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/events/log.hpp"
#include "orvane/events_automations/delivery.hpp"
#include "orvane/events_automations/payload.hpp"
#include "orvane/events_automations/pending.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
namespace md = note::markdown;
namespace mcp = agents::pellum_mcp;
namespace ea = events_automations;
using namespace std::chrono_literals;
using testing::AppHome;

constexpr const char* secret_variable = "PELLUM_TEST_SIGNING_SECRET";

std::string handwritten(std::string_view title, std::string_view line) {
  return fmt::format("---\ntitle: \"{}\"\ntype: meeting\ndate: 2027-01-02\nduration: 30m\n---\n\n## Notes\n\n- {}\n",
                     title, line);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Two hand-written notes of one day, which their date and type alone cannot tell apart,
// shared with the AI apps by a selection written by hand, and a webhook at a loopback
// receiver; `pellum` runs in its home as the desktop's does, and so does what this
// process calls.
class Library {
 public:
  Library() {
    receiver_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard hold(mutex_);
      posted_.push_back(nlohmann::json::parse(req.body, nullptr, false));
      res.status = 204;
    });
    receiver_.start();
    fs::create_directories(meetings);
    std::ofstream(a) << handwritten("Weekly sync", "alpha");
    std::ofstream(b) << handwritten("Weekly sync planning", "beta");
    point_at(meetings);
    share({a, b});
  }

  AppHome home;
  fs::path meetings = home.meetings();
  fs::path a = meetings / "2027-01-02-weekly-sync.md";  // the meeting the ids go out for
  fs::path b = meetings / "2027-01-02-weekly-sync-2.md";

  // The settings, naming `folder` as the meetings folder.
  void point_at(const fs::path& folder) {
    meetings = folder;
    std::ofstream(home.config()) << "output_dir = \"" << folder.string() << "\"\n"
                                 << "[automations]\nmin_duration_secs = 0\n"
                                 << "[[automations.webhooks]]\nid = \"team\"\nname = \"Team hook\"\nurl = \""
                                 << receiver_.url() << "/hook\"\nsecret_env = \"" << secret_variable << "\"\n";
  }
  config::Config config() const {
    auto loaded = config::Config::load_strict_from(home.config());
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded.value_or(config::Config{});
  }
  fs::path selection_file() const { return home.data() / "mcp-selection.json"; }
  void share(const std::vector<fs::path>& notes) const {
    mcp::Selection selection{.version = 2, .meetings = {}, .ids = {}};
    for (const fs::path& note : notes) selection.meetings.push_back(note.string());
    EXPECT_TRUE(mcp::write_selection_at(selection_file(), selection));
  }
  // The selection's notes, `note` among them.
  void share_too(const fs::path& note) const {
    auto selection = mcp::read_selection(selection_file()).value_or(mcp::Selection{});
    if (std::ranges::find(selection.meetings, note.string()) != selection.meetings.end()) return;
    selection.meetings.push_back(note.string());
    EXPECT_TRUE(mcp::write_selection_at(selection_file(), selection));
  }

  testing::Outcome pellum(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"pellum"};
    argv.insert(argv.end(), args.begin(), args.end());
    return home.run(PELLUM_BINARY, argv, child_env());
  }
  // The answers of the AI apps' server to `calls` (tool name, arguments), in order.
  std::vector<nlohmann::json> ask(const std::vector<std::pair<std::string, nlohmann::json>>& calls) const {
    std::string input = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n";
    for (std::size_t i = 0; i < calls.size(); ++i)
      input += nlohmann::json{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"},
                              {"params", {{"name", calls[i].first}, {"arguments", calls[i].second}}}}
                   .dump() +
               "\n";
    const fs::path file = home.root() / "mcp-input.jsonl";
    std::ofstream(file) << input;
    const auto outcome = home.run_reading(PELLUM_BINARY, {"pellum", "mcp"}, file, child_env());
    EXPECT_EQ(outcome.code(), 0) << outcome.err;
    std::vector<nlohmann::json> answers(calls.size());
    for (const auto& line : base::text::lines(outcome.out)) {
      const auto answer = nlohmann::json::parse(line, nullptr, false);
      if (answer.is_object() && answer.value("id", 0) > 0 && answer.value("id", 0) <= static_cast<int>(calls.size()))
        answers[answer["id"].get<std::size_t>() - 1] = answer["result"];
    }
    return answers;
  }
  // What the AI apps read by `id`: the meeting's content, or the refusal.
  std::string read_by_apps(const std::string& id) const {
    const auto answer = ask({{"get_meeting", {{"meeting_id", id}}}}).front();
    if (answer.value("isError", false)) return answer["content"][0].value("text", "");
    return answer["structuredContent"].value("content", "");
  }
  // The note a meeting link of `id` opens, as the desktop routes it.
  std::optional<fs::path> opened_by(const std::string& id) const {
    auto routed = calendar_notes::meeting_link::route(config(), "pellum://meeting/" + id);
    if (!routed) return fs::path("(" + std::string(calendar_notes::meeting_link::meeting_link_error_text(routed.error())) + ")");
    return *routed;
  }

  std::vector<nlohmann::json> received() {
    const std::lock_guard hold(mutex_);
    return posted_;
  }

 private:
  std::map<std::string, std::optional<std::string>> child_env() const {
    return {{"ORVANE_DATA_DIR", home.data().string()},
            {"ORVANE_HOME", home.data().string()},
            {"ORVANE_CONFIG_PATH", home.config().string()},
            {std::string(secret_variable), "whsec_handed"}};
  }

  test_support::LoopbackServer receiver_;
  std::mutex mutex_;
  std::vector<nlohmann::json> posted_;

 public:
  // What this process reads and writes, in the same home.
  test_support::ScopedEnv home_env{"HOME", home.root().string()};
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", home.data().string()};
  test_support::ScopedEnv orvane_home_env{"ORVANE_HOME", home.data().string()};
  test_support::ScopedEnv config_env{"ORVANE_CONFIG_PATH", home.config().string()};
  test_support::ScopedEnv secret_env{secret_variable, "whsec_handed"};
};

// The id of the one entry of an AI apps' answer (`meetings` or `results`) whose `uri`
// opens `note`; empty without one.
std::string offered_for(const Library& lib, const nlohmann::json& answer, const char* list, const fs::path& note) {
  std::string found;
  for (const auto& entry : answer["structuredContent"][list]) {
    EXPECT_EQ(entry.value("uri", ""), "pellum://meeting/" + entry.value("meeting_id", ""));
    const std::string id = entry.value("meeting_id", "");
    if (lib.opened_by(id) == note) {
      EXPECT_TRUE(found.empty() || found == id) << "two entries open " << note;
      found = id;
    }
  }
  return found;
}

std::string webhook_id_of(const nlohmann::json& body) { return body["meeting"].value("id", ""); }

// A road that hands a meeting's id out: the id it goes out under for the note at a
// path. `again`, when set, is what the road does once the change is made (a resumed
// delivery resumes what was left pending before it).
struct Road {
  std::string what;
  std::function<std::string(Library&, const fs::path&)> hand_out;
  std::function<std::string(Library&, const fs::path&)> again = {};
};

// A delivery left pending by a process that stopped, as the worker leaves it: the note
// claimed and its id recorded, then the record, its lock let go.
std::string leave_pending(Library& lib, const fs::path& note) {
  auto meeting = ea::ReadyMeeting::read(note);
  if (!meeting) return {};
  meeting = ea::with_own_id(lib.config().output_dir, std::move(*meeting));
  if (!meeting) return {};
  auto started = ea::PendingClaim::start(
      ea::automations_dir(), ea::PendingDelivery{"team", meeting->id, meeting->revision, meeting->frontmatter.title,
                                                 note.string(), base::timefmt::to_local(base::timefmt::Clock::now())});
  EXPECT_TRUE(started && *started);
  return meeting->id;
}

// The deliveries left pending, resumed; the id the one sent carried, empty when none was.
std::string resume(Library& lib) {
  const auto before = lib.received().size();
  ea::resume_pending_deliveries(lib.config(), ea::Schedule{{1ms}, 5s});
  EXPECT_TRUE(ea::wait_for_deliveries());
  const auto received = lib.received();
  return received.size() > before ? webhook_id_of(received.back()) : std::string();
}

std::vector<Road> roads() {
  return {
      {"payload",
       [](Library& lib, const fs::path& note) {
         const auto out = lib.pellum({"automations", "payload", "--meeting", note.string()});
         EXPECT_EQ(out.code(), 0) << out.err;
         return webhook_id_of(nlohmann::json::parse(out.out, nullptr, false));
       }},
      {"automations test",
       [](Library& lib, const fs::path& note) {
         const auto before = lib.received().size();
         const auto out = lib.pellum({"automations", "test", "--meeting", note.string()});
         EXPECT_EQ(out.code(), 0) << out.err;
         const auto received = lib.received();
         return received.size() > before ? webhook_id_of(received.back()) : std::string();
       }},
      {"delivery",
       [](Library& lib, const fs::path& note) {
         // The meeting-ready event names the meeting as the delivery does; one already
         // delivered with these bytes is not sent again.
         ea::on_meeting_ready(lib.config(), note, ea::Schedule{{1ms}, 5s});
         EXPECT_TRUE(ea::wait_for_deliveries());
         std::string id;
         for (const auto& envelope : events::read_events())
           if (const auto* ready = std::get_if<events::MeetingReady>(&envelope.event); ready && ready->path == note)
             id = ready->meeting_id;
         const auto received = lib.received();
         if (!received.empty() && received.back()["meeting"].value("path", "") == note.string()) {
           EXPECT_EQ(webhook_id_of(received.back()), id);
         }
         return id;
       }},
      {"resumed delivery", leave_pending,
       [](Library& lib, const fs::path& note) {
         // What was left resumes under the id it was left with, unless its note changed or
         // moved since (it is then logged as not sent); left again from where it is now.
         if (std::string sent = resume(lib); !sent.empty()) return sent;
         leave_pending(lib, note);
         return resume(lib);
       }},
      {"AI apps' list and uri",
       [](Library& lib, const fs::path& note) {
         lib.share_too(note);
         return offered_for(lib, lib.ask({{"list_meetings", nlohmann::json::object()}}).front(), "meetings", note);
       }},
      {"AI apps' search",
       [](Library& lib, const fs::path& note) {
         lib.share_too(note);
         return offered_for(lib, lib.ask({{"search_meetings", {{"query", "alpha"}}}}).front(), "results", note);
       }},
      {"desktop share",
       [](Library& lib, const fs::path& note) {
         desktop_accounts::connector::ConnectorServices services;
         services.settings = std::make_shared<const desktop_state::Settings>(lib.home.config());
         services.selection_path = [&lib] { return lib.selection_file(); };
         const auto shared = desktop_accounts::connector::set_meeting_shared(services, note.string(), true);
         EXPECT_TRUE(shared) << shared.error().text();
         const auto selection = mcp::read_selection(lib.selection_file());
         const auto id = selection->ids.find(fs::canonical(note).string());
         return id == selection->ids.end() ? std::string() : id->second;
       }},
      {"post-meeting links",
       [](Library& lib, const fs::path& note) {
         const auto actions = desktop_library::post_meeting::read_meeting_actions(note, lib.config(), "handed-ids");
         EXPECT_TRUE(actions) << actions.error().message << " " << actions.error().detail;
         return actions ? actions->meeting_id : std::string();
       }},
  };
}

// A change to the note or its library; the copy it made, when it made one.
struct Change {
  std::string what;
  std::function<std::optional<fs::path>(Library&)> make;
};

// A name of each kind the code tells a copy by, beside the note.
std::string copy_named(md::CopyName kind) {
  switch (kind) {
    case md::CopyName::file_manager: return "2027-01-02-weekly-sync (copy).md";
    case md::CopyName::numbered: return "2027-01-02-weekly-sync (1).md";
    case md::CopyName::sync_conflict: return "2027-01-02-weekly-sync.sync-conflict-20270103-101010-ABCDEFG.md";
    case md::CopyName::conflicted_copy: return "2027-01-02-weekly-sync (Ana's conflicted copy 2027-01-03).md";
  }
  return {};
}

std::vector<Change> changes() {
  std::vector<Change> out;
  for (const md::CopyName kind : md::copy_names) {
    const std::string name = copy_named(kind);
    EXPECT_EQ(md::copy_name(name), kind) << name;
    out.push_back({"a copy named " + name, [name](Library& lib) -> std::optional<fs::path> {
                     fs::copy_file(lib.a, lib.a.parent_path() / name);
                     return lib.a.parent_path() / name;
                   }});
  }
  out.push_back({"a copy in another folder", [](Library& lib) -> std::optional<fs::path> {
                   fs::create_directories(lib.meetings / "copies");
                   fs::copy_file(lib.a, lib.meetings / "copies" / lib.a.filename());
                   return lib.meetings / "copies" / lib.a.filename();
                 }});
  out.push_back({"Pellum's rename", [](Library& lib) -> std::optional<fs::path> {
                   desktop_shortcuts::palette_dispatch::PaletteServices services;
                   services.settings = std::make_shared<const desktop_state::Settings>(lib.home.config());
                   services.workspace_dir = [&lib] { return lib.home.root() / "no-workspace"; };
                   const auto renamed = desktop_shortcuts::palette_dispatch::dispatch_action(
                       services, {.current_meeting = lib.a.string(), .selected_text = std::nullopt},
                       {agents::palette::Action::RenameCurrentMeeting, "Weekly sync, final"});
                   EXPECT_TRUE(renamed) << renamed.error().text();
                   if (renamed) lib.a = renamed->fields.value("newPath", lib.a.string());
                   EXPECT_TRUE(fs::exists(lib.a)) << lib.a;
                   return std::nullopt;
                 }});
  out.push_back({"a move in the file manager", [](Library& lib) -> std::optional<fs::path> {
                   fs::create_directories(lib.meetings / "2027");
                   fs::rename(lib.a, lib.meetings / "2027" / lib.a.filename());
                   lib.a = lib.meetings / "2027" / lib.a.filename();
                   return std::nullopt;
                 }});
  out.push_back({"a new title", [](Library& lib) -> std::optional<fs::path> {
                   std::string text = read_text(lib.a);
                   text.replace(text.find("\"Weekly sync\""), 13, "\"Weekly sync, final\"");
                   std::ofstream(lib.a) << text;
                   return std::nullopt;
                 }});
  out.push_back({"the selection changed", [](Library& lib) -> std::optional<fs::path> {
                   const fs::path other = lib.meetings / "2027-01-05-retro.md";
                   std::ofstream(other) << "---\ntitle: \"Retro\"\ntype: meeting\ndate: 2027-01-05\n---\n\n- gamma\n";
                   auto selection = mcp::read_selection(lib.selection_file()).value_or(mcp::Selection{});
                   std::erase(selection.meetings, lib.b.string());
                   selection.meetings.insert(selection.meetings.begin(), other.string());
                   EXPECT_TRUE(mcp::write_selection_at(lib.selection_file(), selection));
                   return std::nullopt;
                 }});
  out.push_back({"the library copied and the settings pointed at the copy", [](Library& lib) -> std::optional<fs::path> {
                   const fs::path copied = lib.home.root() / "library";
                   fs::copy(lib.meetings, copied, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                   lib.a = copied / lib.a.lexically_relative(lib.meetings);
                   lib.b = copied / lib.b.lexically_relative(lib.meetings);
                   lib.point_at(copied);
                   return std::nullopt;
                 }});
  return out;
}

class HandedIds : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HandedIds, AnIdStaysWithTheNoteItWentOutForWhateverChanges) {
  const Road road = roads()[GetParam()];
  for (const Change& change : changes()) {
    SCOPED_TRACE(road.what + ", then " + change.what);
    Library lib;
    const std::string given = road.hand_out(lib, lib.a);
    ASSERT_FALSE(given.empty());
    const std::optional<fs::path> copy = change.make(lib);

    EXPECT_EQ((road.again ? road.again : road.hand_out)(lib, lib.a), given);
    EXPECT_EQ(lib.opened_by(given), lib.a);
    EXPECT_NE(lib.read_by_apps(given).find("alpha"), std::string::npos) << lib.read_by_apps(given);
    if (!copy) continue;
    // The newcomer is the one given a new id, which opens it; the note keeps its own.
    const std::string newcomer = road.hand_out(lib, *copy);
    EXPECT_FALSE(newcomer.empty());
    EXPECT_NE(newcomer, given);
    EXPECT_EQ(lib.opened_by(newcomer), *copy);
    EXPECT_EQ(lib.opened_by(given), lib.a);
    EXPECT_EQ(road.hand_out(lib, lib.a), given);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, HandedIds, ::testing::Range(std::size_t{0}, roads().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           const std::string what = roads()[info.param].what;
                           std::string name;
                           for (const char c : what)
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace
}  // namespace orvane::desktop_app
