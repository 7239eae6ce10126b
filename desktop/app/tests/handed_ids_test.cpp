// An id that went out reads the note it went out for: every road that hands a meeting's
// id out (a webhook's payload, test, delivery and resumed delivery, the AI apps' list,
// search and the `uri` they are given, the desktop's share and the links of its
// post-meeting panel) against every two changes together that a note and its library go
// through (a copy named as one, of each kind the code tells a copy by; a copy with a
// plain name; an edit; a new title; a new date; a move into a folder; Pellum's rename; the
// library copied and the old one removed; the meetings folder moved; a payload writing
// the id), the selection listing paths alone. After them the road hands the meeting out
// under the id it gave before, and every reader reads the note by that id: the desktop's
// link route, the AI apps' list and get_meeting, and `pellum get` of the id and of its
// link. Where nothing tells the note from a copy that holds its id (a plain copy, and the
// note moved where Pellum did not see it), every one of them names both and none reads
// either. A copy told apart is handed out under an id of its own, which reads the copy.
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

std::string handwritten(std::string_view title, std::string_view line, std::string_view day = "2027-01-02") {
  return fmt::format("---\ntitle: \"{}\"\ntype: meeting\ndate: {}\nduration: 30m\n---\n\n## Notes\n\n- {}\n",
                     title, day, line);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Two hand-written notes, of one day (which their date and type alone cannot tell apart)
// or of two, shared with the AI apps by a selection written by hand that lists their
// paths alone, and a webhook at a loopback receiver; `pellum` runs in its home as the
// desktop's does, and so does what this process calls.
class Library {
 public:
  explicit Library(bool one_day = true) {
    receiver_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard hold(mutex_);
      posted_.push_back(nlohmann::json::parse(req.body, nullptr, false));
      res.status = 204;
    });
    receiver_.start();
    fs::create_directories(meetings);
    std::ofstream(a) << handwritten("Weekly sync", "alpha");
    std::ofstream(b) << handwritten("Weekly sync planning", "beta", one_day ? "2027-01-02" : "2027-01-05");
    point_at(meetings);
    share({a, b});
  }

  AppHome home;
  fs::path meetings = home.meetings();
  fs::path a = meetings / "2027-01-02-weekly-sync.md";  // the meeting the ids go out for
  fs::path b = meetings / "2027-01-02-weekly-sync-2.md";
  std::optional<fs::path> copy;  // a copy of the meeting's note, once one is made

  // The settings, naming `folder` as the meetings folder.
  void point_at(const fs::path& folder) {
    meetings = folder;
    std::ofstream(home.config()) << "output_dir = \"" << folder.string() << "\"\n"
                                 << "[automations]\nmin_duration_secs = 0\n"
                                 << "[[automations.webhooks]]\nid = \"team\"\nname = \"Team hook\"\nurl = \""
                                 << receiver_.url() << "/hook\"\nsecret_env = \"" << secret_variable << "\"\n";
  }
  // The meetings folder is now `folder`, its notes where they lie below it.
  void moved_to(const fs::path& folder) {
    for (fs::path* note : {&a, &b})
      *note = folder / note->lexically_relative(meetings);
    if (copy) copy = folder / copy->lexically_relative(meetings);
    point_at(folder);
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
  // The note a meeting link of `id` opens, as the desktop routes it; the refusal's text
  // in parentheses.
  fs::path opened_by(const std::string& id) const {
    namespace link = calendar_notes::meeting_link;
    auto routed = link::route(config(), "pellum://meeting/" + id);
    if (!routed) return fs::path("(" + link::link_refusal_text(routed.error(), meetings) + ")");
    return routed->value_or("(none)");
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

// What a road gave for a note: the id it went out under, or what it said instead.
struct Handed {
  std::string id;
  std::string said = {};
};

// The id of the one entry of an AI apps' answer (`meetings` or `results`) whose `uri`
// opens `note`; else what the answer leaves out.
Handed offered_for(const Library& lib, const nlohmann::json& answer, const char* list, const fs::path& note) {
  Handed found;
  for (const auto& entry : answer["structuredContent"][list]) {
    EXPECT_EQ(entry.value("uri", ""), "pellum://meeting/" + entry.value("meeting_id", ""));
    const std::string id = entry.value("meeting_id", "");
    if (lib.opened_by(id) == note) {
      EXPECT_TRUE(found.id.empty() || found.id == id) << "two entries open " << note;
      found.id = id;
    }
  }
  if (found.id.empty()) found.said = answer["structuredContent"].value("left_out", nlohmann::json::array()).dump();
  return found;
}

std::string webhook_id_of(const nlohmann::json& body) {
  return body.is_object() && body.contains("meeting") ? body["meeting"].value("id", "") : std::string();
}

// A road that hands a meeting's id out: the id it goes out under for the note at a
// path. `again`, when set, is what the road does once the changes are made (a resumed
// delivery resumes what was left pending before them).
struct Road {
  std::string what;
  std::function<Handed(Library&, const fs::path&)> hand_out;
  std::function<Handed(Library&, const fs::path&)> again = {};
};

// A delivery left pending by a process that stopped, as the worker leaves it: the note
// claimed and its id recorded, then the record, its lock let go.
Handed leave_pending(Library& lib, const fs::path& note) {
  auto meeting = ea::ReadyMeeting::read(note);
  if (meeting) meeting = ea::with_own_id(lib.config().output_dir, std::move(*meeting));
  if (!meeting) return {{}, meeting.error().message};
  auto started = ea::PendingClaim::start(
      ea::automations_dir(), ea::PendingDelivery{"team", meeting->id, meeting->revision, meeting->frontmatter.title,
                                                 note.string(), base::timefmt::to_local(base::timefmt::Clock::now())});
  EXPECT_TRUE(started && *started);
  return {meeting->id};
}

// The deliveries left pending, resumed; the id the one sent carried, empty when none was.
std::string resume(Library& lib) {
  const auto before = lib.received().size();
  ea::resume_pending_deliveries(lib.config(), ea::Schedule{{1ms}, 5s});
  EXPECT_TRUE(ea::wait_for_deliveries());
  const auto received = lib.received();
  return received.size() > before ? webhook_id_of(received.back()) : std::string();
}

// What `pellum` said: its output when it succeeded, else what it wrote on standard error.
Handed told(const testing::Outcome& out, std::string id) {
  if (out.code() == 0) return {std::move(id)};
  return {{}, out.err};
}

std::vector<Road> roads() {
  return {
      {"payload",
       [](Library& lib, const fs::path& note) {
         const auto out = lib.pellum({"automations", "payload", "--meeting", note.string()});
         return told(out, webhook_id_of(nlohmann::json::parse(out.out, nullptr, false)));
       }},
      {"automations test",
       [](Library& lib, const fs::path& note) {
         const auto before = lib.received().size();
         const auto out = lib.pellum({"automations", "test", "--meeting", note.string()});
         const auto received = lib.received();
         return told(out, received.size() > before ? webhook_id_of(received.back()) : std::string());
       }},
      {"delivery",
       [](Library& lib, const fs::path& note) {
         // The meeting-ready event names the meeting as the delivery does; one already
         // delivered with these bytes is not sent again; a meeting whose id two notes hold
         // is not told at all (the log says so).
         ea::on_meeting_ready(lib.config(), note, ea::Schedule{{1ms}, 5s});
         EXPECT_TRUE(ea::wait_for_deliveries());
         Handed handed{{}, "no meeting-ready event"};
         for (const auto& envelope : events::read_events())
           if (const auto* ready = std::get_if<events::MeetingReady>(&envelope.event); ready && ready->path == note)
             handed = {ready->meeting_id};
         const auto received = lib.received();
         if (!received.empty() && received.back()["meeting"].value("path", "") == note.string()) {
           EXPECT_EQ(webhook_id_of(received.back()), handed.id);
         }
         return handed;
       }},
      {"resumed delivery", leave_pending,
       [](Library& lib, const fs::path& note) -> Handed {
         // What was left resumes under the id it was left with, unless its note changed or
         // moved since (it is then logged as not sent); left again from where it is now.
         if (std::string sent = resume(lib); !sent.empty()) return {sent};
         if (Handed left = leave_pending(lib, note); left.id.empty()) return left;
         return {resume(lib)};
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
       [](Library& lib, const fs::path& note) -> Handed {
         desktop_accounts::connector::ConnectorServices services;
         services.settings = std::make_shared<const desktop_state::Settings>(lib.home.config());
         services.selection_path = [&lib] { return lib.selection_file(); };
         const auto shared = desktop_accounts::connector::set_meeting_shared(services, note.string(), true);
         if (!shared) return {{}, shared.error().text()};
         const auto selection = mcp::read_selection(lib.selection_file());
         const auto id = selection->ids.find(fs::canonical(note).string());
         return {id == selection->ids.end() ? std::string() : id->second};
       }},
      {"post-meeting links",
       [](Library& lib, const fs::path& note) -> Handed {
         const auto actions = desktop_library::post_meeting::read_meeting_actions(note, lib.config(), "handed-ids");
         if (!actions) return {{}, actions.error().message + " " + actions.error().detail};
         return {actions->meeting_id};
       }},
  };
}

// A change to the note or its library; `row` picks among the kinds a family declares.
struct Change {
  std::string what;
  std::string name;  // as a test's name says it
  std::function<void(Library&, std::size_t row)> make;
  // A copy with a plain name, and a move of the note that Pellum did not see: together,
  // nothing tells the note from the copy.
  bool plain_copy = false;
  bool unseen_move = false;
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

// The note's text with its line starting `key` replaced by `key` and `value`.
void rewrite_line(const fs::path& note, std::string_view key, std::string_view value) {
  std::string text = read_text(note);
  const auto at = text.find("\n" + std::string(key));
  ASSERT_NE(at, std::string::npos) << note;
  const auto end = text.find('\n', at + 1);
  text.replace(at + 1, end - at - 1, std::string(key) + std::string(value));
  std::ofstream(note) << text;
}

std::vector<Change> changes() {
  return {
      {"a copy named as a copy", "namedcopy",
       [](Library& lib, std::size_t row) {
         const md::CopyName kind = md::copy_names[row % std::size(md::copy_names)];
         const fs::path copy = lib.a.parent_path() / copy_named(kind);
         EXPECT_EQ(md::copy_name(copy.filename().string()), kind) << copy;
         fs::copy_file(lib.a, copy);
         lib.copy = copy;
       }},
      {"a copy with a plain name", "plaincopy",
       [](Library& lib, std::size_t) {
         lib.copy = lib.a.parent_path() / "notes-backup.md";
         fs::copy_file(lib.a, *lib.copy);
       },
       true},
      {"an edit", "edit",
       [](Library& lib, std::size_t) { std::ofstream(lib.a, std::ios::app) << "- and a line added later\n"; }},
      {"a new title", "title",
       [](Library& lib, std::size_t) { rewrite_line(lib.a, "title: ", "\"Weekly sync, as agreed\""); }},
      {"a new date", "date", [](Library& lib, std::size_t) { rewrite_line(lib.a, "date: ", "2027-01-03"); }},
      {"a move into a folder", "move",
       [](Library& lib, std::size_t) {
         const fs::path folder = lib.a.parent_path() / "2027";
         fs::create_directories(folder);
         fs::rename(lib.a, folder / lib.a.filename());
         lib.a = folder / lib.a.filename();
       },
       false, true},
      {"Pellum's rename", "rename",
       [](Library& lib, std::size_t) {
         desktop_shortcuts::palette_dispatch::PaletteServices services;
         services.settings = std::make_shared<const desktop_state::Settings>(lib.home.config());
         services.workspace_dir = [&lib] { return lib.home.root() / "no-workspace"; };
         const auto renamed = desktop_shortcuts::palette_dispatch::dispatch_action(
             services, {.current_meeting = lib.a.string(), .selected_text = std::nullopt},
             {agents::palette::Action::RenameCurrentMeeting, "Weekly sync, final"});
         ASSERT_TRUE(renamed) << renamed.error().text();
         lib.a = renamed->fields.value("newPath", lib.a.string());
         EXPECT_TRUE(fs::exists(lib.a)) << lib.a;
       }},
      {"the library copied and the old one removed", "copiedlibrary",
       [](Library& lib, std::size_t row) {
         const fs::path copied = lib.home.root() / fmt::format("library-{}", row);
         fs::copy(lib.meetings, copied, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         fs::remove_all(lib.meetings);
         lib.moved_to(copied);
       }},
      {"the meetings folder moved", "movedfolder",
       [](Library& lib, std::size_t row) {
         const fs::path moved = lib.home.root() / fmt::format("moved-{}", row);
         fs::rename(lib.meetings, moved);
         lib.moved_to(moved);
       }},
      {"a payload writing the id", "payload",
       [](Library& lib, std::size_t) {
         const auto out = lib.pellum({"automations", "payload", "--meeting", lib.a.string()});
         EXPECT_EQ(out.code(), 0) << out.err;
       }},
  };
}

// What a reader gave: the text it read by an id, or what it said instead.
struct Reads {
  std::string what;
  std::string text;
};

// Every reader of an id: the desktop's link route, the AI apps' get_meeting and list
// (the entry listed under it), and `pellum get` of the id and of its link.
std::vector<Reads> read_by(Library& lib, const std::string& id) {
  std::vector<Reads> out;
  const fs::path opened = lib.opened_by(id);
  out.push_back({"the link", opened.native().starts_with("(") ? opened.native() : read_text(opened)});
  const auto answers = lib.ask({{"get_meeting", {{"meeting_id", id}}}, {"list_meetings", nlohmann::json::object()}});
  out.push_back({"get_meeting", answers[0].value("isError", false) ? answers[0]["content"][0].value("text", "")
                                                                  : answers[0]["structuredContent"].value("content", "")});
  std::string listed = answers[1]["structuredContent"].value("left_out", nlohmann::json::array()).dump();
  for (const auto& entry : answers[1]["structuredContent"]["meetings"])
    if (entry.value("meeting_id", "") == id) listed = entry.value("title", "") + " " + entry.value("uri", "");
  out.push_back({"list_meetings", listed});
  for (const std::string& asked : {id, "pellum://meeting/" + id}) {
    const auto got = lib.pellum({"get", asked});
    out.push_back({"pellum get " + asked, got.code() == 0 ? got.out : got.err});
  }
  return out;
}

// Each reader reads the meeting by `id`: its note's line `line`, listed under `id`.
void expect_read(Library& lib, const std::string& id, const fs::path& note, std::string_view line) {
  EXPECT_EQ(lib.opened_by(id), note);
  for (const Reads& read : read_by(lib, id)) {
    if (read.what == "list_meetings") {
      EXPECT_NE(read.text.find("pellum://meeting/" + id), std::string::npos) << read.what << ": " << read.text;
      continue;
    }
    EXPECT_NE(read.text.find(line), std::string::npos) << read.what << ": " << read.text;
  }
}

// Each reader names both notes that hold `id` and reads neither.
void expect_both_named(Library& lib, const std::string& id, const std::vector<fs::path>& holders) {
  for (const Reads& read : read_by(lib, id)) {
    for (const fs::path& holder : holders)
      EXPECT_NE(read.text.find(holder.filename().string()), std::string::npos) << read.what << ": " << read.text;
    EXPECT_EQ(read.text.find("- alpha"), std::string::npos) << read.what << ": " << read.text;
  }
}

// A row: the road, the first change of every pair the row's suite makes, and whether the
// meeting's note is one of two of its day (its id then one of its own from the first) or
// alone on it (its id the one its facts give, which it carries once it went out).
struct Row {
  std::size_t road;
  std::size_t first;
  bool one_day;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << "road " << row.road << ", first change " << row.first << (row.one_day ? ", two of a day" : ", alone");
}

class HandedIds : public ::testing::TestWithParam<Row> {};

TEST_P(HandedIds, AnIdReadsTheNoteItWentOutForAfterAnyTwoChanges) {
  const Road road = roads()[GetParam().road];
  const std::vector<Change> all = changes();
  const Change& first = all[GetParam().first];
  for (std::size_t j = 0; j < all.size(); ++j) {
    if (j == GetParam().first) continue;
    const Change& second = all[j];
    const std::size_t row = GetParam().first * all.size() + j;
    SCOPED_TRACE(road.what + ", then " + first.what + " and " + second.what +
                 (GetParam().one_day ? ", the note one of two of its day" : ", the note alone on its day"));
    Library lib(GetParam().one_day);
    const Handed given = road.hand_out(lib, lib.a);
    ASSERT_FALSE(given.id.empty()) << given.said;
    first.make(lib, row);
    second.make(lib, row);
    const Handed again = (road.again ? road.again : road.hand_out)(lib, lib.a);

    if ((first.plain_copy && second.unseen_move) || (first.unseen_move && second.plain_copy)) {
      // Nothing tells the note from its copy: the road goes on under the id only where the
      // person asked for this very note (a share, the meeting's own panel); every reader
      // names both.
      if (again.id != given.id) {
        EXPECT_TRUE(again.id.empty()) << again.id;
        for (const fs::path& holder : {lib.a, *lib.copy})
          if (!again.said.starts_with("no meeting-ready") && !again.said.empty())
            EXPECT_NE(again.said.find(holder.filename().string()), std::string::npos) << again.said;
      }
      expect_both_named(lib, given.id, {lib.a, *lib.copy});
      continue;
    }
    EXPECT_EQ(again.id, given.id) << again.said;
    expect_read(lib, given.id, lib.a, "- alpha");
    if (!lib.copy) continue;
    // The copy is the newcomer: given an id of its own, which reads it, edited since,
    // and never the note; the note keeps its own.
    const Handed newcomer = road.hand_out(lib, *lib.copy);
    ASSERT_FALSE(newcomer.id.empty()) << newcomer.said;
    EXPECT_NE(newcomer.id, given.id);
    lib.share_too(*lib.copy);
    std::ofstream(*lib.copy, std::ios::app) << "- gamma, on the copy alone\n";
    // The desktop opens it by its link, and its meeting view hands the link out again.
    EXPECT_EQ(lib.opened_by(newcomer.id), *lib.copy);
    const auto view = desktop_library::post_meeting::read_meeting_actions(*lib.copy, lib.config(), "handed-ids");
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(view->meeting_id, newcomer.id);
    expect_read(lib, newcomer.id, *lib.copy, "- gamma");
    EXPECT_EQ(lib.opened_by(given.id), lib.a);
    EXPECT_EQ(road.hand_out(lib, lib.a).id, given.id);
  }
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  const std::string what = roads()[info.param.road].what;
  std::string name;
  for (const char c : what)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name + "_" + changes()[info.param.first].name + (info.param.one_day ? "" : "_alone");
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (std::size_t road = 0; road < roads().size(); ++road)
    for (std::size_t first = 0; first < changes().size(); ++first)
      for (const bool one_day : {true, false}) out.push_back({road, first, one_day});
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, HandedIds, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace orvane::desktop_app
