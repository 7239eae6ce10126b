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
// refusals' own shape. A row that answers only refusals here (one whose answer needs a
// service no test home reaches: an update feed, a calendar's sign-in, a model download)
// is kept as "unreached": a page test's refusal of it is held to the refusals' shape, a
// value it answers there to nothing, until a state here reaches the row.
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
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/cloud_sync/sync_records.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/cloud_account_state.hpp"
#include "orvane/desktop_call_prompts/call_prompt.hpp"
#include "orvane/desktop_recording/recording_pill.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/dictation/recovery_audio.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/cloud_service_stub.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/xvfb.hpp"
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

// The release program's rows, bound as `enter_shell` binds them, and the services a
// state starts that stay up for the states after it (GIO keeps the first session bus it
// reaches for the life of the process).
struct PageAnswers : testing::ReleaseRows {
  std::unique_ptr<test_support::DbusSession> bus;
  // A session bus with an unlocked keyring, from the first state that needs one on.
  void keyring() {
    if (!bus) bus = std::make_unique<test_support::DbusSession>(test_support::DbusSession::Keyring::Unlocked);
  }
  // An X server for the states that need a display, each naming it while it is asked: a
  // key grab or a clipboard of the program keeps its connection to the end.
  std::unique_ptr<test_support::Xvfb> x;
  std::shared_ptr<void> display() {
    if (!x) {
      x = std::make_unique<test_support::Xvfb>();
      unsetenv("DISPLAY");
    }
    return std::make_shared<test_support::ScopedEnv>("DISPLAY", x->display());
  }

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
// The provider state's key maps are keyed by the cloud providers, each entry there only
// as its key's read went.
const std::set<std::string> provider_keyed = {"keySet", "keyError", "keyErrorCode"};
const std::map<std::string, std::set<std::string>> user_keyed = {
    {"cmd_get_settings", {"dictation.voice_snippets"}},
    {"cmd_spaces_state", {"assignments"}},
    {"cmd_cloud_meeting_states", {""}},
    {"cmd_summary_provider_state", provider_keyed},
    {"cmd_dictation_polish_state", provider_keyed},
    {"cmd_summary_connect", provider_keyed},
    {"cmd_summary_disconnect", provider_keyed},
    {"cmd_summary_retry_key", provider_keyed},
    {"cmd_summary_select", provider_keyed},
    {"cmd_dictation_polish_select", provider_keyed},
};

// What the rows answer, into their shapes: the answers merged by row, the refusals
// into one shape of their own.
struct Answers {
  PageAnswers& rows;
  std::map<std::string, Shape> shapes;
  Shape refusals;
  // What the state being asked holds.
  std::shared_ptr<void> held = {};

  // The row's answer to `args`, its value when it succeeded.
  std::optional<json> ask(const std::string& row, const json& args) {
    static const std::set<std::string> no_maps;
    const dd::Answer got = rows.answer(row, args);
    const json value = json::parse(got.json, nullptr, false);
    if (!got.ok) {
      if (std::getenv("PELLUM_SHOW_REFUSALS")) std::cout << "REFUSAL " << row << " " << args.dump() << " -> " << got.json << "\n";
      add(refusals, value, "", no_maps);
      return std::nullopt;
    }
    const auto maps = user_keyed.find(row);
    add(shapes[row], value, "", maps == user_keyed.end() ? no_maps : maps->second);
    if (std::getenv("PELLUM_SHOW_ANSWERS")) std::cout << "ANSWER " << row << " " << args.dump() << " -> " << got.json << "\n";
    return value;
  }
  // Each of `sent`; true when one succeeded.
  bool ask_each(const std::string& row, const std::vector<json>& sent) {
    bool answered = false;
    for (const json& args : sent) answered = ask(row, args).has_value() || answered;
    return answered;
  }
};

// The states past a fresh home that reach the program's other forms, each with the rows
// asked in it (with the pages' arguments, a meeting they name being the state's own) and
// what it asks with arguments of its own (an id it made, a choice the program offers);
// what `enter` returns holds the state until they have answered.
struct State {
  const char* what;
  std::vector<std::string> rows;
  std::function<std::shared_ptr<void>(PageAnswers&)> enter;
  std::function<void(Answers&)> asks = {};
};

// A meeting of the library, its note in the meetings folder the settings name: a call
// recorded from an application, imported from another tool.
constexpr std::string_view meeting_note =
    "---\ntitle: Sync\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nstatus: complete\ncall_app: zoom.us\n"
    "source: granola\nsource_id: g-1\nattendees:\n- Ana\n"
    "speaker_map:\n- speaker_label: SPEAKER_1\n  name: Ana\n  confidence: high\n  source: user\n---\n\n"
    "## Summary\n\nWe planned the release.\n\n## Action Items\n\n- [ ] Ana: tag the build [0:05]\n\n"
    "## Decisions\n\n- We ship on Friday\n\n## Transcript\n\n[SPEAKER_1 0:01] we ship on Friday\n"
    "[SPEAKER_1 0:05] Ana will tag the build\n";

fs::path library_meeting() { return base::data_dir() / "library" / "2026-03-05-sync.md"; }

// Its summaries written by Ollama, stood in for on the loopback.
struct LibraryMeeting {
  test_support::LoopbackServer ollama;
  fs::path config = config::Config::config_path();
  std::string before = fs::exists(config) ? test_support::read_text(config) : "";

  LibraryMeeting() {
    ollama.server().Post("/api/generate", [](const httplib::Request&, httplib::Response& r) {
      const std::string summary = "SUMMARY:\nWe planned the release.\n\nACTION ITEMS:\n- Ana: tag the build [0:05]\n";
      r.set_content(json{{"response", summary}, {"done", true}}.dump(), "application/json");
    });
    ollama.start();
    const fs::path note = library_meeting();
    fs::create_directories(note.parent_path());
    test_support::write_text(note, std::string(meeting_note));
    fs::create_directories(config.parent_path());
    test_support::write_text(config, "output_dir = " + json(note.parent_path().string()).dump() +
                                         "\n\n[summarization]\nengine = \"ollama\"\nollama_model = \"llama3.2\"\n"
                                         "ollama_url = " + json(ollama.url()).dump() + "\n");
  }
  ~LibraryMeeting() {
    ollama.stop();
    test_support::write_text(config, before);
    fs::remove_all(library_meeting().parent_path());
  }
};

std::shared_ptr<void> a_meeting_in_the_library(PageAnswers&) { return std::make_shared<LibraryMeeting>(); }

// The pages' arguments with each meeting path they name made the library's meeting.
json with_library_meeting(json args) {
  if (args.is_string() && args.get<std::string>().starts_with("/tmp/Meetings/")) return library_meeting().string();
  if (args.is_object() || args.is_array())
    for (auto& item : args) item = with_library_meeting(std::move(item));
  return args;
}

// A recorder of the command line's (a process holding its pid file, and the start time),
// under way with a note, and the outcome of the recording before it.
std::shared_ptr<void> recording_under_way(PageAnswers& t) {
  struct Held {
    std::shared_ptr<desktop_state::AppState> state;
    desktop_state::Shell* shell;
    test_support::LockHolder recorder{storage::pid::recording_pid_path()};
    ~Held() {
      desktop_recording::commands::close_recording_pill(*shell, desktop_recording::commands::recording_pill_state());
      state->recording_active->store(false);
      state->latest_output->set(std::nullopt);
      std::error_code ec;
      fs::remove(storage::pid::recording_pid_path(), ec);
      fs::remove(base::data_dir() / base::data_files::recording_start, ec);
      (void)jobs::session_notes::set_recording_note(std::nullopt);
    }
  };
  auto held = std::make_shared<Held>(t.app.managed.state, &t.shell);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  test_support::write_text(base::data_dir() / base::data_files::recording_start,
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count() - 65) + "\n");
  EXPECT_TRUE(jobs::session_notes::set_recording_note((base::data_dir() / "notes" / "plan.md").string()));
  t.app.managed.state->recording_active->store(true);
  // Its pill open, as the program opens it beside a recording.
  desktop_recording::commands::create_recording_pill(t.shell, desktop_recording::commands::recording_pill_state(),
                                                     config::Config{});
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

std::shared_ptr<void> nothing(PageAnswers&) { return nullptr; }

// A version seen before the running one: What's New tells what changed since.
std::shared_ptr<void> an_older_version_seen(PageAnswers& t) {
  const fs::path file = t.app.data_dir / "whats-new.json";
  test_support::write_text(file, R"({"last_seen_version":"0.0.1","generation":1})");
  return std::shared_ptr<void>(nullptr, [file](void*) { fs::remove(file); });
}

// A model provider on the loopback standing in for the cloud ones (OpenAI's and
// OpenRouter's catalogues and key checks) and for Ollama, the summaries' provider set to
// it, and a keyring for the keys. A key "sk-rejected" is refused by the provider, one
// "sk-unsure" meets a fault, which says nothing of the key.
struct ModelProvider {
  test_support::LoopbackServer server;
  std::optional<test_support::ScopedEnv> openai, openrouter;
  fs::path config = config::Config::config_path();
  std::string before = fs::exists(config) ? test_support::read_text(config) : "";

  ModelProvider() {
    const auto status = [](const httplib::Request& request) {
      const std::string key = request.get_header_value("Authorization");
      return key == "Bearer sk-rejected" ? 401 : key == "Bearer sk-unsure" ? 500 : 200;
    };
    const auto send = [status](const httplib::Request& request, httplib::Response& response, const json& body) {
      response.status = status(request);
      response.set_content(body.dump(), "application/json");
    };
    server.server().Get("/v1/models", [send](const httplib::Request& q, httplib::Response& r) {
      send(q, r, {{"data", {{{"id", "gpt-4o-mini"}}, {{"id", "gpt-4o"}}}}});
    });
    server.server().Get("/api/v1/key", [send](const httplib::Request& q, httplib::Response& r) {
      send(q, r, {{"data", {{"label", "pellum"}}}});
    });
    server.server().Get("/api/v1/models", [send](const httplib::Request& q, httplib::Response& r) {
      send(q, r,
           {{"data",
             {{{"id", "openai/gpt-4o-mini"},
               {"name", "GPT-4o mini"},
               {"architecture", {{"input_modalities", {"text"}}, {"output_modalities", {"text"}}}},
               {"pricing", {{"prompt", "0.00000015"}, {"completion", "0.0000006"}}}}}}});
    });
    server.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(json{{"models", {{{"name", "llama3.2"}}}}}.dump(), "application/json");
    });
    server.start();
    openai.emplace("ORVANE_OPENAI_API_BASE", server.url());
    openrouter.emplace("ORVANE_OPENROUTER_API_BASE", server.url());
    fs::create_directories(config.parent_path());
    test_support::write_text(config, "[summarization]\nollama_url = " + json(server.url()).dump() + "\n");
  }
  ~ModelProvider() {
    server.stop();
    test_support::write_text(config, before);
  }
};

std::shared_ptr<void> a_model_provider_and_a_keyring(PageAnswers& t) {
  t.keyring();
  return std::make_shared<ModelProvider>();
}

// Keys saved and taken back, each provider connected (its key accepted, or met by a
// fault), its catalogue read, a model chosen, and disconnected.
void connect_the_providers(Answers& answers) {
  for (const char* row : {"cmd_set_openai_compatible_api_key", "cmd_set_voice_api_key"})
    answers.ask(row, {{"apiKey", "sk-sample"}});
  for (const char* row : {"cmd_clear_openai_compatible_api_key", "cmd_clear_voice_api_key"})
    answers.ask(row, json::object());
  for (const char* provider : {"openai", "openrouter"}) {
    answers.ask("cmd_summary_connect", {{"provider", provider}, {"apiKey", "sk-unsure"}});
    answers.ask("cmd_summary_connect", {{"provider", provider}, {"apiKey", "sk-good"}});
  }
  for (const char* provider : {"openai", "openrouter", "ollama"}) answers.ask("cmd_summary_models", {{"provider", provider}});
  answers.ask("cmd_summary_select", {{"provider", "openai"}, {"model", "gpt-4o-mini"}});
  answers.ask("cmd_summary_select", {{"provider", "ollama"}, {"model", "llama3.2"}});
  answers.ask("cmd_dictation_polish_select", {{"provider", "openrouter"}, {"model", "openai/gpt-4o-mini"}});
  answers.ask("cmd_dictation_polish_select", {{"provider", "none"}, {"model", ""}});
  answers.ask("cmd_summary_disconnect", {{"provider", "openrouter"}});
}

// A webhook's endpoint on the loopback, and a finished meeting to send it: the test of a
// webhook answered (a delivery taken, one refused by the endpoint, one the conditions
// hold back).
struct WebhookEndpoint {
  std::shared_ptr<void> meeting;
  test_support::LoopbackServer server;
  WebhookEndpoint(PageAnswers& t) : meeting(a_meeting_in_the_library(t)) {
    server.server().Post("/hook", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    server.server().Post("/broken", [](const httplib::Request&, httplib::Response& r) { r.status = 500; });
    server.start();
  }
};

std::shared_ptr<void> a_webhook_endpoint(PageAnswers& t) { return std::make_shared<WebhookEndpoint>(t); }

// The id of the webhook named `name` in an automations state.
std::string webhook_id(const std::optional<json>& state, const std::string& name) {
  if (state)
    for (const json& webhook : state->value("webhooks", json::array()))
      if (webhook.value("name", "") == name) return webhook.value("id", "");
  return {};
}

void send_the_webhooks(Answers& answers) {
  const auto& endpoint = *std::static_pointer_cast<WebhookEndpoint>(answers.held);
  const std::string url = endpoint.server.url();
  const std::string hook = webhook_id(answers.ask("cmd_automations_add", {{"name", "Hook"}, {"url", url + "/other"}}), "Hook");
  answers.ask("cmd_automations_update", {{"id", hook}, {"name", "Hook"}, {"url", url + "/hook"}});
  answers.ask("cmd_automations_set_enabled", {{"id", hook}, {"enabled", false}});
  answers.ask("cmd_automations_set_enabled", {{"id", hook}, {"enabled", true}});
  answers.ask("cmd_automations_test", {{"id", hook}});
  const std::string broken =
      webhook_id(answers.ask("cmd_automations_add", {{"name", "Broken"}, {"url", url + "/broken"}}), "Broken");
  answers.ask("cmd_automations_test", {{"id", broken}});
  answers.ask("cmd_automations_save_conditions",
              {{"conditions",
                {{"only_meetings", true}, {"min_duration_secs", 0}, {"calendar_only", true}, {"match_any", json::array()},
                 {"send_restricted", false}}}});
  answers.ask("cmd_automations_test", {{"id", hook}});
}

// A call detected and offered, as the detection loop offers it; each of the prompt's
// answers taken on an offer of its own.
void answer_the_call_prompts(Answers& answers) {
  namespace cd = desktop_call_prompts::call_detect;
  const auto offered = [&](const char* app, const char* process) {
    cd::PromptHost host;
    host.shell = [&answers] { return &answers.rows.shell; };
    cd::offer_call_prompt(host, cd::CallPrompt{app, process, std::nullopt, std::nullopt}, false);
    const auto view = answers.ask("cmd_call_prompt_ready", json::object());
    return json{{"sessionId", view ? view->value("sessionId", "") : ""}};
  };
  answers.ask("cmd_call_prompt_dismiss", offered("Zoom", "zoom.us"));
  answers.ask("cmd_call_prompt_ignore_app", offered("Microsoft Teams", "msteams"));
}

// Each global shortcut moved to another of the choices its settings offer, and back.
void choose_the_shortcuts(Answers& answers) {
  for (const auto& [read, change] : {std::pair{"cmd_global_hotkey_settings", "cmd_set_global_hotkey"},
                                     std::pair{"cmd_live_shortcut_settings", "cmd_set_live_shortcut"},
                                     std::pair{"cmd_palette_settings", "cmd_set_palette_shortcut"}}) {
    const auto settings = answers.ask(read, json::object());
    if (!settings) continue;
    for (const json& choice : settings->value("choices", json::array()))
      answers.ask(change, {{"enabled", true}, {"shortcut", choice.value("value", "")}});
    answers.ask(change, {{"enabled", settings->value("enabled", false)}, {"shortcut", settings->value("shortcut", "")}});
  }
}

// A space and a word of the vocabulary changed by the ids the program gave them.
void change_a_space_and_a_word(Answers& answers) {
  const auto space = answers.ask("cmd_spaces_create", {{"name", "Study"}});
  const std::string id = space ? space->value("id", "") : "";
  answers.ask("cmd_spaces_update",
              {{"id", id},
               {"update",
                {{"name", "Studies"}, {"description", "Exams"}, {"color", std::string(calendar::meeting_spaces::SPACE_COLORS[1])},
                 {"keywords", {"exam"}}, {"people", {"Ada"}}}}});
  const auto word = answers.ask("cmd_vocabulary_add", {{"term", "Pellum"}});
  const std::string word_id = word && word->contains("id") ? word->value("id", "") : "";
  answers.ask("cmd_vocabulary_set_variants", {{"id", word_id}, {"variants", {"pelum"}}});
}

// The hosted service stood in for on the loopback, the meeting of the library to sync
// and share, and a keyring for the session: signed in with an e-mailed code.
struct CloudService {
  std::shared_ptr<void> meeting;
  test_support::CloudServiceStub service;
  test_support::ScopedEnv url{"PELLUM_CLOUD_URL", service.url()};
  test_support::ScopedEnv key{"PELLUM_CLOUD_PUBLISHABLE_KEY", "pk-pages"};
  test_support::ScopedEnv web{"PELLUM_CLOUD_WEB_URL", "https://web.example/"};

  explicit CloudService(PageAnswers& t) : meeting(a_meeting_in_the_library(t)) {
    using test_support::CloudAnswer;
    service.answer("/auth/v1/otp", CloudAnswer::json(json::object()));
    service.answer("/auth/v1/verify", CloudAnswer::json({{"access_token", "at-pages"},
                                                         {"refresh_token", "rt-pages"},
                                                         {"expires_in", 3600},
                                                         {"user", {{"id", "u-1"}, {"email", "ada@example.com"}}}}));
    const fs::path cloud = base::data_dir() / "cloud";
    fs::create_directories(cloud);
    const auto device = cloud::cloud_sync::state_for_user(cloud, "u-1");
    EXPECT_TRUE(device && cloud::cloud_sync::save_state(cloud, *device));
    const std::string client =
        device ? cloud_sync::client_id(device->device_id, library_meeting().filename().string()) : "";
    const auto view = [&](const char* status) {
      return json{{"id", "share-1"},
                  {"meeting_client_id", client},
                  {"status", status},
                  {"include",
                   {{"summary", true}, {"decisions", false}, {"action_items", true}, {"notes", false},
                    {"participants", false}, {"transcript", false}}},
                  {"content_hash", "h"},
                  {"revision", 1},
                  {"created_at", "2026-03-17T09:00:00Z"},
                  {"updated_at", "2026-03-17T09:00:00Z"}};
    };
    service.answer_always("/rest/v1/rpc/create_share", CloudAnswer::json(view("active")));
    service.answer_always("/rest/v1/rpc/update_share", CloudAnswer::json(view("active")));
    service.answer_always("/rest/v1/rpc/stop_share", CloudAnswer::json(view("stopped")));
    service.answer_always("/rest/v1/rpc/stop_all_shares", CloudAnswer::json({{"stopped", 1}}));
    service.answer_always("/functions/v1/billing", CloudAnswer::json({{"account_deleted", true}, {"stripe", "deleted"}}));
    service.answer_always("/rest/v1/rpc/list_shares",
                          CloudAnswer::json({{"suggested_name", "Ada"}, {"shares", {view("active")}}}));
  }
};

std::shared_ptr<void> the_cloud_service(PageAnswers& t) {
  t.keyring();
  return std::make_shared<CloudService>(t);
}

void use_the_cloud(Answers& answers) {
  const std::string meeting = library_meeting().string();
  answers.ask("cmd_cloud_status", json::object());
  answers.ask("cmd_cloud_send_email", {{"email", "ada@example.com"}});
  answers.ask("cmd_cloud_verify_code", {{"code", "123456"}});
  answers.ask("cmd_cloud_status", {{"retry", true}});
  // Sync on answers while the pass it starts runs, at whichever step: its answer is taken
  // with sync off, where no pass runs; the pass is waited for to its end (it may not have
  // begun when sync on answers), as a pass asked for meanwhile is refused as busy.
  answers.ask("cmd_cloud_set_enabled", {{"enabled", false}, {"includeStandaloneNotes", true}});
  (void)answers.rows.answer("cmd_cloud_set_enabled", {{"enabled", true}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (bool ended = false; !ended && std::chrono::steady_clock::now() < deadline;) {
    const auto got = answers.rows.answer("cmd_cloud_status", json::object());
    const json state = got.ok ? json::parse(got.json, nullptr, false) : json();
    ended = state.is_object() && state.value("syncing", true) == false &&
            (state.value("last_synced_at", json()).is_string() || !state.value("sync_error", json()).is_null());
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  answers.ask("cmd_cloud_sync_now", json::object());
  answers.ask("cmd_cloud_meeting_states", {{"paths", {meeting}}});
  const json include = {"summary", "action_items"};
  answers.ask("cmd_share_create", {{"meetingPath", meeting}, {"include", include}, {"ownerName", "Ada"}, {"expiresDays", 7}});
  answers.ask("cmd_share_create", {{"meetingPath", meeting}, {"include", include}, {"ownerName", nullptr}});
  answers.ask("cmd_share_update", {{"meetingPath", meeting}, {"include", include}, {"ownerName", "Ada"}});
  answers.ask("cmd_share_state", {{"meetingPath", meeting}});
  answers.ask("cmd_share_list", json::object());
  answers.ask("cmd_share_stop_link", {{"shareId", "share-1"}});
  answers.ask("cmd_share_stop", {{"meetingPath", meeting}});
  answers.ask("cmd_share_stop_all", json::object());
  answers.ask("cmd_cloud_set_enabled", {{"enabled", false}});
  answers.ask("cmd_cloud_delete_account", json::object());
  answers.ask("cmd_cloud_status", json::object());
}

// Recording starts asked for: the consent a meeting's settings require first, then
// each start as the pages send it once confirmed, its recording waited for to end
// before the next (with no sound server it ends at once, its capture failed).
struct RecordingStarts {
  fs::path config = config::Config::config_path();
  std::string before = fs::exists(config) ? test_support::read_text(config) : "";
  RecordingStarts() {
    fs::create_directories(config.parent_path());
    test_support::write_text(config, "[consent]\nmode = \"require\"\n");
  }
  ~RecordingStarts() { test_support::write_text(config, before); }
};

std::shared_ptr<void> recording_starts(PageAnswers&) { return std::make_shared<RecordingStarts>(); }

// Until no recording runs or starts in the program.
void until_no_recording(PageAnswers& t) {
  const auto& state = *t.app.managed.state;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while ((state.recording_active->load() || state.recording_starting->load()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(state.recording_active->load() || state.recording_starting->load()) << "a recording did not end";
}

void start_the_recordings(Answers& answers) {
  // What the pages' shortcut settings left: a shortcut being chosen holds every start.
  (void)answers.rows.answer("cmd_set_shortcut_capture", {{"active", false}});
  answers.ask("cmd_start_recording", json::object());
  for (const json& args : {json{{"consentConfirmed", true}}, json{{"mode", "quick-thought"}}}) {
    answers.ask("cmd_start_recording", args);
    until_no_recording(answers.rows);
  }
  // A note written in Pellum recorded, once its consent is confirmed; a detected call's
  // Record, whose confirmation the main window reads and acknowledges.
  const auto note = answers.ask("cmd_create_note", {{"title", "Plan"}});
  const std::string path = note && note->is_string() ? note->get<std::string>() : "";
  answers.ask("cmd_record_note", {{"path", path}});
  answers.ask("cmd_record_note", {{"path", path}, {"consentConfirmed", true}});
  until_no_recording(answers.rows);
  namespace cd = desktop_call_prompts::call_detect;
  cd::PromptHost host;
  host.shell = [&answers] { return &answers.rows.shell; };
  cd::offer_call_prompt(host, cd::CallPrompt{"Slack", "slack", std::nullopt, std::nullopt}, false);
  const auto view = answers.ask("cmd_call_prompt_ready", json::object());
  answers.ask("cmd_call_prompt_start", {{"sessionId", view ? view->value("sessionId", "") : ""}});
  const auto pending = answers.ask("cmd_call_prompt_pending_consent", json::object());
  answers.ask("cmd_call_prompt_ack_consent",
              {{"requestId", pending && pending->is_object() ? pending->value("requestId", "") : ""}});
  until_no_recording(answers.rows);
  // A sensitive meeting begun, and ended.
  (void)answers.rows.answer("cmd_sensitive_start", {{"title", "Private"}});
  answers.ask("cmd_sensitive_stop", json::object());
}

// A dictation of the history, its words and its private audio kept.
std::shared_ptr<void> a_past_dictation(PageAnswers&) {
  namespace dm = dictation::dictation_memory;
  auto kept = dictation::DictationRecoveryCapture::create();
  EXPECT_TRUE(kept);
  if (!kept) return nullptr;
  EXPECT_TRUE(kept->append_samples(std::vector<float>(8'000, 0.1f)));
  dm::DictationMemoryRecord fields;
  fields.raw_text = "ship it friday";
  fields.cleaned_text = "Ship it Friday.";
  fields.pre_command_text = "Ship it on Friday.";
  fields.engine_id = "whisper";
  fields.insertion = {"failed", "clipboard_only", false, false, "Could not insert or copy your dictation."};
  fields.recovery_audio_path = *std::move(*kept).finish();
  auto record = std::make_shared<dm::DictationMemoryRecord>(dm::new_record(fields));
  EXPECT_TRUE(dm::append_record(*record));
  return record;
}

void use_the_past_dictation(Answers& answers) {
  const std::string id = std::static_pointer_cast<dictation::dictation_memory::DictationMemoryRecord>(answers.held)->id;
  for (const char* row : {"cmd_copy_dictation", "cmd_copy_raw_dictation", "cmd_copy_pre_command_dictation"})
    answers.ask(row, {{"id", id}});
  answers.ask("cmd_reprocess_dictation", {{"id", id}, {"previewOnly", true}});
  answers.ask("cmd_reprocess_dictation", {{"id", id}});
  answers.ask("cmd_reprocess_last_dictation", json::object());
}

// The palette's actions that read the library, and what the meeting's own rows take
// beside the pages' arguments: a folder for the vault, the speaker the note names, a
// space the meeting is suggested for.
void palette_reads(Answers& answers) {
  const std::string meeting = library_meeting().string();
  fs::create_directories(base::data_dir() / "vault");
  answers.ask("cmd_vault_setup", {{"path", (base::data_dir() / "vault").string()}});
  answers.ask("cmd_voice_remember_speaker", {{"meetingPath", meeting}, {"speakerLabel", "SPEAKER_1"}});
  answers.ask("cmd_spaces_suggest", {{"path", meeting}});
  answers.ask("cmd_spaces_create", {{"name", "Releases"}});
  const auto spaces = answers.ask("cmd_spaces_state", json::object());
  for (const json& space : spaces ? spaces->value("spaces", json::array()) : json::array())
    if (space.value("name", "") == "Releases")
      answers.ask("cmd_spaces_update", {{"id", space.value("id", "")},
                                        {"update", {{"name", "Releases"}, {"description", ""}, {"color", "blue"},
                                                    {"keywords", {"release"}}, {"people", {"Ana"}}}}});
  answers.ask("cmd_spaces_suggest", {{"path", meeting}});
  const json ui = {{"currentMeeting", library_meeting().string()}};
  for (const char* id : {"read-live-transcript", "show-upcoming-meetings", "find-open-action-items",
                         "find-recent-decisions", "open-latest-meeting"})
    answers.ask("palette_execute", json{{"ui", ui}, {"action", {{"id", id}}}});
  answers.ask("palette_execute", json{{"ui", ui}, {"action", {{"id", "research-topic"}, {"query", "release"}}}});
}

// A speaker's name confirmed, then the lines it was confirmed on edited: the meeting's
// view names the confirmation it sets aside.
void set_a_speaker_name_aside(Answers& answers) {
  const std::string note = library_meeting().string();
  answers.ask("cmd_confirm_speaker", {{"meetingPath", note}, {"speakerLabel", "SPEAKER_1"}, {"name", "Ana Lima"}});
  test_support::write_text(library_meeting(), test_support::read_text(library_meeting()) + "[SPEAKER_1 0:09] and the notes\n");
  answers.ask("cmd_get_meeting_detail", {{"path", note}});
}

// A meeting renamed from the palette: the rename names the note's old and new paths.
void palette_rename(Answers& answers) {
  answers.ask("palette_execute", json{{"ui", {{"currentMeeting", library_meeting().string()}}},
                                      {"action", {{"id", "rename-current-meeting"}, {"new_title", "Sync, renamed"}}}});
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
void cloud_read(Answers& answers) { answers.ask("cmd_cloud_status", json::object()); }

const std::vector<State> states = {
    {"a recording under way",
     {"cmd_capture_status", "cmd_status", "cmd_live_transcript_status", "cmd_recording_pill_expand"},
     recording_under_way,
     [](Answers& answers) {
       const auto note = answers.ask("cmd_create_note", {{"title", "Plan"}});
       answers.ask("cmd_record_note", {{"path", note && note->is_string() ? note->get<std::string>() : ""}});
     }},
    {"a capture kept after a failure", {"cmd_capture_status", "cmd_status"}, capture_kept_after_a_failure},
    {"an older version seen", {"cmd_check_whats_new"}, an_older_version_seen},
    {"a meeting in the library",
     {"cmd_get_meeting_detail", "cmd_list_meetings", "cmd_search", "cmd_share_state", "cmd_post_meeting_state",
      "cmd_meeting_voice_state", "cmd_cloud_meeting_states", "cmd_spaces_state", "cmd_list_documents",
      "cmd_get_text_file_review", "cmd_get_text_file_access", "cmd_read_text_file", "cmd_share_preview",
      "palette_current_meeting", "cmd_create_artifact_from_meeting", "cmd_promote_text_file_to_artifact",
      "cmd_post_meeting_add_reminders", "cmd_spaces_suggest", "cmd_vault_setup", "cmd_voice_remember_speaker",
      "cmd_resummarize_meeting", "cmd_record_note", "cmd_discard_note"},
     a_meeting_in_the_library, palette_reads},
    {"a model provider and a keyring",
     {"cmd_summary_provider_state", "cmd_dictation_polish_state", "cmd_openai_compatible_secret_status",
      "cmd_voice_secret_status"},
     a_model_provider_and_a_keyring, connect_the_providers},
    {"a webhook's endpoint on the loopback", {}, a_webhook_endpoint, send_the_webhooks},
    {"a call offered", {}, nothing, answer_the_call_prompts},
    {"the shortcuts' choices on a display", {}, [](PageAnswers& t) { return t.display(); }, choose_the_shortcuts},
    {"a space and a word of the vocabulary", {}, nothing, change_a_space_and_a_word},
    {"a past dictation", {}, a_past_dictation, use_the_past_dictation},
    {"the cloud service on the loopback", {}, the_cloud_service, use_the_cloud},
    {"recordings started", {}, recording_starts, start_the_recordings},
    {"a meeting renamed from the palette", {}, a_meeting_in_the_library, palette_rename},
    {"a speaker's name set aside", {}, a_meeting_in_the_library, set_a_speaker_name_aside},
    {"a signed-in account syncing", {}, signed_in_after(cloud_sync::cloud_status::sync_event::Started{3}), cloud_read},
    {"a signed-in account up to date", {},
     signed_in_after(cloud_sync::cloud_status::sync_event::Finished{0, "2026-03-05T09:30:00Z"}), cloud_read},
    {"a signed-in account with notes waiting", {},
     signed_in_after(cloud_sync::cloud_status::sync_event::Finished{2, "2026-03-05T09:30:00Z"}), cloud_read},
    {"a signed-in account offline", {}, signed_in_after(cloud_sync::cloud_status::sync_event::Failed{1, "network.offline"}),
     cloud_read},
    {"a signed-in account whose sync failed", {},
     signed_in_after(cloud_sync::cloud_status::sync_event::Failed{0, "cloud.sync_failed"}), cloud_read},
};

TEST_F(PageAnswers, EveryRowAPageCallsKeepsTheShapeOfWhatTheProgramAnswers) {
  // The same answers on every machine: no sound server and no display are reached,
  // whichever the one running the test has.
  const test_support::ScopedEnv pulse("PULSE_SERVER", "unix:/nonexistent/pulse");
  const test_support::ScopedEnv display("DISPLAY", std::nullopt);
  const test_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  // Nor a session bus: the states that need one start their own.
  const test_support::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const json calls = testing::page_calls();
  ASSERT_TRUE(calls.is_array()) << PAGE_ROW_CALLS;
  std::map<std::string, std::vector<json>> asked = arguments_by_row(calls);
  ASSERT_GT(asked.size(), 250U);
  // What the page tests ask of the shell itself, no page's call.
  asked["cmd_webview_alive"].push_back(json::object());

  const std::set<std::string> no_maps;
  Answers answers{*this, {}, {}, {}};
  auto& shapes = answers.shapes;
  std::vector<std::string> refused_only;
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
    const bool answered = !not_asked.contains(row) && answers.ask_each(row, sent);
    if (not_asked.contains(row)) refused_only.push_back(row);
    const auto index = dd::command_index(row);
    const dd::Row* bound = index ? table.row(*index) : nullptr;
    if (const json declared = bound && bound->answer_shape ? bound->answer_shape() : json(); !declared.is_null())
      add_written(shapes[row], declared);
    else if (!answered && !not_asked.contains(row))
      refused_only.push_back(row);
  }
  for (const State& state : states) {
    answers.held = state.enter(*this);
    if (state.asks) state.asks(answers);
    for (const std::string& row : state.rows) {
      const auto sent = asked.find(row);
      std::vector<json> args = sent == asked.end() ? std::vector<json>{json::object()} : sent->second;
      for (json& one : args) one = with_library_meeting(std::move(one));
      if (!answers.ask_each(row, args)) std::cout << row << " answers only refusals in " << state.what << "\n";
    }
    answers.held.reset();
  }
  const Shape& refusals = answers.refusals;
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
