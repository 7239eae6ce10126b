// What the release program answers each row a page calls, kept as that row's answer
// shape in desktop/ui/contracts/answer-shapes: the keys it sends, inside objects and
// lists, and the JSON types of their values. The page tests' mock transport holds every
// fake answer to these shapes, so a test cannot answer a page with a key the program
// never sends, nor a value of a type it never sends there.
//
// Each row runs for real in this test's home with the arguments the pages send it (the
// PAGE_ROW_CALLS table, as the argument contract reads it), then in the states below
// that reach the program's other forms (a recording under way, a stopped one's
// outcome). The shapes are merged over every form; a refusal counts only towards the
// refusals' own shape. A row that answers only refusals here has no shape, and a page
// test that answers it with a value fails until a state here reaches its answer.
//
// After a change to what a row answers, write the shapes afresh with
//   PELLUM_REWRITE_GOLDEN=1 build/desktop/app/orvane_desktop_app_test --gtest_filter='PageAnswers.*'
// and review the change.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/data_files.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/cloud_account_state.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "page_rows.hpp"

namespace orvane::desktop_app {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using nlohmann::json;

// ---- Shapes ------------------------------------------------------------------------------
// A place in an answer: the JSON types seen there and, for objects, the shape of each key
// (or, for an object keyed by the user's data, of every value), for lists the shape of
// every element. Written as the type's name when one scalar type is all, a list of names
// for several, else {"types", "keys" | "map", "items"}.
struct Shape {
  std::set<std::string> types;
  std::map<std::string, Shape> keys;
  std::unique_ptr<Shape> map;
  std::unique_ptr<Shape> items;
};

std::string type_of(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// Adds `value`, found at `where`, to `shape`; `maps` names the places keyed by the user's
// data ("a.b" for key b of key a, "a[]" for the elements of list a).
void add(Shape& shape, const json& value, const std::string& where, const std::set<std::string>& maps) {
  shape.types.insert(type_of(value));
  if (value.is_object()) {
    if (maps.contains(where)) {
      for (const auto& [key, item] : value.items()) {
        if (!shape.map) shape.map = std::make_unique<Shape>();
        add(*shape.map, item, where + ".*", maps);
      }
    } else {
      for (const auto& [key, item] : value.items())
        add(shape.keys[key], item, where.empty() ? key : where + "." + key, maps);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (!shape.items) shape.items = std::make_unique<Shape>();
      add(*shape.items, item, where + "[]", maps);
    }
  }
}

// Adds a shape as written (a row's declared one, see dd::Row::answer_shape) to `shape`.
void add_written(Shape& shape, const json& written) {
  if (written.is_string()) {
    shape.types.insert(written.get<std::string>());
  } else if (written.is_array()) {
    for (const auto& type : written) shape.types.insert(type.get<std::string>());
  } else if (written.is_object()) {
    for (const auto& type : written.value("types", json::array())) shape.types.insert(type.get<std::string>());
    if (written.contains("items")) {
      if (!shape.items) shape.items = std::make_unique<Shape>();
      add_written(*shape.items, written["items"]);
    }
    if (written.contains("map")) {
      if (!shape.map) shape.map = std::make_unique<Shape>();
      add_written(*shape.map, written["map"]);
    }
    for (const auto& [key, item] : written.value("keys", json::object()).items()) add_written(shape.keys[key], item);
  }
}

json written(const Shape& shape) {
  const json types(shape.types);
  if (shape.keys.empty() && !shape.map && !shape.items && !shape.types.contains("object") &&
      !shape.types.contains("array"))
    return shape.types.size() == 1 ? json(*shape.types.begin()) : types;
  json out = {{"types", types}};
  if (shape.map) out["map"] = written(*shape.map);
  if (shape.types.contains("object") && !shape.map) {
    json keys = json::object();
    for (const auto& [key, item] : shape.keys) keys[key] = written(item);
    out["keys"] = std::move(keys);
  }
  if (shape.items) out["items"] = written(*shape.items);
  return out;
}

// The release program's rows, bound as `enter_shell` binds them.
struct PageAnswers : testing::ReleaseRows {
  // The row's answer to `args`, as the page receives it.
  dd::Answer answer(const std::string& command, const json& args) const {
    const auto index = dd::command_index(command);
    if (!index) return dd::failure_text("not in the command table");
    const dd::Row* row = table.row(*index);
    if (row == nullptr) return dd::failure_text("not bound");
    auto done = std::make_shared<std::promise<dd::Answer>>();
    auto answered = done->get_future();
    std::thread([this, row, command, args, done] {
      const dd::Payload payload = args;
      done->set_value(row->body(dd::Invoke{command, payload, "main", managed}));
    }).detach();
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer: if it waits for a service, list it with the rows not asked";
      return dd::failure_text("no answer");
    }
    return answered.get();
  }
};

// Each call the pages make, with each of its variants: the arguments a row is asked with.
std::map<std::string, std::vector<json>> arguments_by_row(const json& calls) {
  std::map<std::string, std::vector<json>> out;
  for (const auto& call : calls) {
    auto& sent = out[call.value("command", "")];
    const json args = call.value("args", json::object());
    sent.push_back(args);
    for (const auto& variant : call.value("variants", json::array())) {
      json more = args;
      more.update(variant);
      sent.push_back(std::move(more));
    }
  }
  return out;
}

// The places of an answer keyed by the user's data (a meeting's path, a snippet's
// trigger), by row: any key may stand there, each value of the one shape.
const std::map<std::string, std::set<std::string>> user_keyed = {
    {"cmd_get_settings", {"dictation.voice_snippets"}},
    {"cmd_spaces_state", {"assignments"}},
};

// The states past a fresh home that reach the program's other forms, each with the rows
// asked in it (with the pages' arguments, a meeting they name being the state's own) and
// any asked with arguments of the state's; what `enter` returns holds the state until
// they have answered.
struct State {
  const char* what;
  std::vector<std::string> rows;
  std::function<std::shared_ptr<void>(PageAnswers&)> enter;
  std::vector<std::pair<std::string, json>> asks = {};
};

// A meeting of the library, its note in the meetings folder the settings name: a call
// recorded from an application, imported from another tool.
constexpr std::string_view meeting_note =
    "---\ntitle: Sync\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nstatus: complete\ncall_app: zoom.us\n"
    "source: granola\nsource_id: g-1\nattendees:\n- Ana\n"
    "speaker_map:\n- speaker_label: SPEAKER_1\n  name: Ana\n  confidence: high\n  source: user\n---\n\n"
    "## Summary\n\nWe planned the release.\n\n## Action Items\n\n- [ ] Ana: tag the build\n\n"
    "## Decisions\n\n- We ship on Friday\n\n## Transcript\n\n[SPEAKER_1 0:01] we ship on Friday\n";

fs::path library_meeting() { return base::data_dir() / "library" / "2026-03-05-sync.md"; }

std::shared_ptr<void> a_meeting_in_the_library(PageAnswers&) {
  const fs::path note = library_meeting();
  fs::create_directories(note.parent_path());
  test_support::write_text(note, std::string(meeting_note));
  const fs::path config = config::Config::config_path();
  fs::create_directories(config.parent_path());
  const std::string before = fs::exists(config) ? test_support::read_text(config) : "";
  test_support::write_text(config, "output_dir = " + json(note.parent_path().string()).dump() + "\n");
  return std::shared_ptr<void>(nullptr, [config, before](void*) {
    test_support::write_text(config, before);
    fs::remove_all(library_meeting().parent_path());
  });
}

// The pages' arguments with each meeting path they name made the library's meeting.
json with_library_meeting(json args) {
  if (args.is_string() && args.get<std::string>().starts_with("/tmp/Meetings/")) return library_meeting().string();
  if (args.is_object() || args.is_array())
    for (auto& item : args) item = with_library_meeting(std::move(item));
  return args;
}

// A recorder of the command line's (a process named like one, its pid file and start
// time), under way with a note, and the outcome of the recording before it.
std::shared_ptr<void> recording_under_way(PageAnswers& t) {
  struct Held {
    std::shared_ptr<desktop_state::AppState> state;
    test_support::PellumNamedSleep program;
    test_support::ChildProcess recorder{program.argv()};
    ~Held() {
      state->recording_active->store(false);
      state->latest_output->set(std::nullopt);
      std::error_code ec;
      fs::remove(storage::pid::recording_pid_path(), ec);
      fs::remove(base::data_dir() / base::data_files::recording_start, ec);
      (void)jobs::session_notes::set_recording_note(std::nullopt);
    }
  };
  auto held = std::make_shared<Held>(t.app.managed.state);
  const fs::path pid = storage::pid::recording_pid_path();
  fs::create_directories(pid.parent_path());
  test_support::write_text(pid, std::to_string(held->recorder.pid()));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  test_support::write_text(base::data_dir() / base::data_files::recording_start,
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count() - 65) + "\n");
  EXPECT_TRUE(jobs::session_notes::set_recording_note((base::data_dir() / "notes" / "plan.md").string()));
  t.app.managed.state->recording_active->store(true);
  t.app.managed.state->latest_output->set(desktop_state::LatestOutput{
      "empty", "Nothing to transcribe", (base::data_dir() / "jobs" / "job-1.wav").string(), "No speech was recorded.",
      "job-1"});
  return held;
}

// Rows not asked here: each waits for what this test does not run (the calendar's
// watcher, the task pool a delete or a permission request hands its work to, a file
// dialog answered by a person). Their shapes are what their types declare.
const std::set<std::string> not_asked = {"cmd_calendar_refresh", "cmd_delete_meeting", "cmd_import_choose_files",
                                         "cmd_pellum_request_permission"};

// A recording whose processing failed, its capture kept: the outcome carries the error.
std::shared_ptr<void> capture_kept_after_a_failure(PageAnswers& t) {
  t.app.managed.state->latest_output->set(desktop_state::LatestOutput{
      "preserved-capture", "Recording saved", (base::data_dir() / "jobs" / "job-2.wav").string(),
      "Native call capture failed before audio", std::nullopt});
  const auto state = t.app.managed.state;
  return std::shared_ptr<void>(nullptr, [state](void*) { state->latest_output->set(std::nullopt); });
}

// A version seen before the running one: What's New tells what changed since.
std::shared_ptr<void> an_older_version_seen(PageAnswers& t) {
  const fs::path file = t.app.data_dir / "whats-new.json";
  test_support::write_text(file, R"({"last_seen_version":"0.0.1","generation":1})");
  return std::shared_ptr<void>(nullptr, [file](void*) { fs::remove(file); });
}

// The palette's actions that read the library.
std::vector<std::pair<std::string, json>> palette_reads() {
  std::vector<std::pair<std::string, json>> out;
  const json ui = {{"currentMeeting", library_meeting().string()}};
  for (const char* id : {"read-live-transcript", "show-upcoming-meetings", "find-open-action-items",
                         "find-recent-decisions", "open-latest-meeting"})
    out.emplace_back("palette_execute", json{{"ui", ui}, {"action", {{"id", id}}}});
  out.emplace_back("palette_execute", json{{"ui", ui}, {"action", {{"id", "research-topic"}, {"query", "release"}}}});
  return out;
}

// A meeting renamed from the palette: the rename names the note's old and new paths.
std::vector<std::pair<std::string, json>> palette_rename() {
  return {{"palette_execute", json{{"ui", {{"currentMeeting", "/tmp/Meetings/sync.md"}}},
                                   {"action", {{"id", "rename-current-meeting"}, {"new_title", "Sync, renamed"}}}}}};
}

// An account signed in with sync on (the service named, the program's one account
// record holding the session), its last sync pass as `pass` left it: each indicator form.
std::function<std::shared_ptr<void>(PageAnswers&)> signed_in_after(cloud_sync::cloud_status::SyncEvent pass) {
  return [pass](PageAnswers&) -> std::shared_ptr<void> {
    namespace accounts = desktop_accounts::cloud_account;
    struct Held {
      test_support::ScopedEnv url{"PELLUM_CLOUD_URL", "http://127.0.0.1:9"};
      test_support::ScopedEnv key{"PELLUM_CLOUD_PUBLISHABLE_KEY", "pk-answers"};
      ~Held() {
        accounts::process_account().with([](accounts::CloudAccountState& s) { s.replace_phase(accounts::phase::NotLoaded{}); });
        std::error_code ec;
        fs::remove_all(accounts::cloud_folder(), ec);
      }
    };
    auto held = std::make_shared<Held>();
    EXPECT_TRUE(cloud::cloud_sync::save_settings(accounts::cloud_folder(), {.enabled = true}));
    accounts::process_account().with([&](accounts::CloudAccountState& s) {
      s.replace_phase(accounts::phase::SignedIn{{"at", "rt", 4'000'000'000, {"u-1", "ana@example.com", "email"}}});
      s.activity.apply(pass);
    });
    return held;
  };
}

// The status as the menu bar reads it: a retry would read the keyring again, which the
// account of these states is not in.
std::vector<std::pair<std::string, json>> cloud_read() { return {{"cmd_cloud_status", json::object()}}; }

const std::vector<State> states = {
    {"a recording under way", {"cmd_capture_status", "cmd_status", "cmd_live_transcript_status"}, recording_under_way},
    {"a capture kept after a failure", {"cmd_capture_status", "cmd_status"}, capture_kept_after_a_failure},
    {"an older version seen", {"cmd_check_whats_new"}, an_older_version_seen},
    {"a meeting in the library",
     {"cmd_get_meeting_detail", "cmd_list_meetings", "cmd_search", "cmd_share_state", "cmd_post_meeting_state",
      "cmd_meeting_voice_state", "cmd_cloud_meeting_states", "cmd_spaces_state", "cmd_list_documents",
      "cmd_get_text_file_review", "cmd_get_text_file_access", "cmd_read_text_file", "cmd_share_preview",
      "palette_current_meeting"},
     a_meeting_in_the_library, palette_reads()},
    {"a meeting renamed from the palette", {}, a_meeting_in_the_library, palette_rename()},
    {"a signed-in account syncing", {}, signed_in_after(cloud_sync::cloud_status::sync_event::Started{3}), cloud_read()},
    {"a signed-in account up to date", {},
     signed_in_after(cloud_sync::cloud_status::sync_event::Finished{0, "2026-03-05T09:30:00Z"}), cloud_read()},
    {"a signed-in account with notes waiting", {},
     signed_in_after(cloud_sync::cloud_status::sync_event::Finished{2, "2026-03-05T09:30:00Z"}), cloud_read()},
    {"a signed-in account offline", {}, signed_in_after(cloud_sync::cloud_status::sync_event::Failed{1, "network.offline"}),
     cloud_read()},
    {"a signed-in account whose sync failed", {},
     signed_in_after(cloud_sync::cloud_status::sync_event::Failed{0, "cloud.sync_failed"}), cloud_read()},
};

TEST_F(PageAnswers, EveryRowAPageCallsKeepsTheShapeOfWhatTheProgramAnswers) {
  // The same answers on every machine: no sound server and no display are reached,
  // whichever the one running the test has.
  const test_support::ScopedEnv pulse("PULSE_SERVER", "unix:/nonexistent/pulse");
  const test_support::ScopedEnv display("DISPLAY", std::nullopt);
  const test_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  const json calls = testing::page_calls();
  ASSERT_TRUE(calls.is_array()) << PAGE_ROW_CALLS;
  std::map<std::string, std::vector<json>> asked = arguments_by_row(calls);
  ASSERT_GT(asked.size(), 250U);
  // What the page tests ask of the shell itself, no page's call.
  asked["cmd_webview_alive"].push_back(json::object());

  const std::set<std::string> no_maps;
  std::map<std::string, Shape> shapes;
  Shape refusals;
  std::vector<std::string> refused_only;
  // Each answer to the row's page arguments, into its shape; true when one succeeded.
  const auto ask = [&](const std::string& row, const std::vector<json>& sent) {
    bool answered = false;
    const auto maps = user_keyed.find(row);
    for (const json& args : sent) {
      const dd::Answer got = answer(row, args);
      const json value = json::parse(got.json, nullptr, false);
      if (!got.ok) {
        add(refusals, value, "", no_maps);
        continue;
      }
      add(shapes[row], value, "", maps == user_keyed.end() ? no_maps : maps->second);
      answered = true;
    }
    return answered;
  };
  // The answers the areas' own tests hold to the program's: whole answers in other homes
  // (contracts/answers), every outcome a stopped recording reports (capture-outcomes.json).
  for (const auto& entry : fs::directory_iterator(PELLUM_ANSWER_EXAMPLES)) {
    const std::string row = entry.path().stem().string();
    const auto maps = user_keyed.find(row);
    add(shapes[row], json::parse(test_support::read_text(entry.path())), "",
        maps == user_keyed.end() ? no_maps : maps->second);
  }
  const json outcomes = json::parse(test_support::read_text(PELLUM_CAPTURE_OUTCOMES));
  for (const json& outcome : outcomes.at("outcomes"))
    for (const char* row : {"cmd_capture_status", "cmd_status"})
      add(shapes[row], json::object({{"latestOutput", outcome}}), "", no_maps);
  // A fresh home first, then each state.
  for (const auto& [row, sent] : asked) {
    const bool answered = !not_asked.contains(row) && ask(row, sent);
    if (not_asked.contains(row)) refused_only.push_back(row);
    const auto index = dd::command_index(row);
    const dd::Row* bound = index ? table.row(*index) : nullptr;
    if (const json declared = bound && bound->answer_shape ? bound->answer_shape() : json(); !declared.is_null())
      add_written(shapes[row], declared);
    else if (!answered && !not_asked.contains(row))
      refused_only.push_back(row);
  }
  for (const State& state : states) {
    const std::shared_ptr<void> held = state.enter(*this);
    for (const auto& [row, args] : state.asks)
      if (!ask(row, {with_library_meeting(args)}))
        std::cout << row << " refuses " << args.dump() << " in " << state.what << ": " << answer(row, args).json << "\n";
    for (const std::string& row : state.rows) {
      const auto sent = asked.find(row);
      std::vector<json> args = sent == asked.end() ? std::vector<json>{json::object()} : sent->second;
      for (json& one : args) one = with_library_meeting(std::move(one));
      if (!ask(row, args)) std::cout << row << " answers only refusals in " << state.what << "\n";
    }
  }
  std::map<std::string, std::string> files;
  for (const auto& [row, shape] : shapes) files[row + ".json"] = written(shape).dump(1) + "\n";
  // A row no state here reaches but with refusals: the shape of its answer is not known
  // yet; of a row not asked, neither is that of its refusals.
  for (const std::string& row : refused_only)
    if (!shapes.contains(row)) files[row + ".json"] = not_asked.contains(row) ? "\"not asked\"\n" : "\"unreached\"\n";
  files["refusals.json"] = written(refusals).dump(1) + "\n";

  const fs::path dir = fs::path(PELLUM_ANSWER_SHAPES);
  const bool rewrite = std::getenv("PELLUM_REWRITE_GOLDEN") != nullptr;
  if (rewrite) {
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(dir))
      if (!files.contains(entry.path().filename().string())) fs::remove(entry.path());
    for (const auto& [name, text] : files) test_support::write_text(dir / name, text);
  }
  std::vector<std::string> stale;
  for (const auto& entry : fs::directory_iterator(dir))
    if (!files.contains(entry.path().filename().string())) stale.push_back(entry.path().filename().string());
  EXPECT_TRUE(stale.empty()) << "shapes of rows the program no longer answers: " << fmt::format("{}", fmt::join(stale, ", "));
  for (const auto& [name, text] : files) {
    const fs::path path = dir / name;
    ASSERT_TRUE(fs::exists(path)) << path << " is missing: write the shapes as this file's first comment says";
    EXPECT_EQ(test_support::read_text(path), text) << path << ": the program's answer changed shape";
  }
  std::cout << "rows that answer only refusals here:\n" << fmt::format("{}", fmt::join(refused_only, "\n")) << "\n";
}

}  // namespace
}  // namespace orvane::desktop_app
