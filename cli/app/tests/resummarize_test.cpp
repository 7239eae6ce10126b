// `pellum resummarize` against the loopback model provider: the preview that writes
// nothing, --apply with its backup, the JSON forms of success and failure, a one-run
// engine, and restricted notes that never reach the provider.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/resummarize.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/storage/sqlite.hpp"
#include "orvane/cli_tree/reprocess.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/frontmatter_keys.hpp"

namespace orvane::cli_app {

struct ResummarizeSeam;

namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

const std::map<std::string, std::string> resummarize_quiet = {{"SPDLOG_LEVEL", "off"}};

std::string resummarize_note(const std::string& extra = "") {
  return "---\ntitle: Weekly\ntype: meeting\ndate: 2026-03-04T10:00:00+01:00\nattendees:\n- Ann Lee\n" + extra +
         "---\n\n## Transcript\n\n[0:01] Ann: we ship on Friday\n";
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

struct ResummarizeCommand : ::testing::Test {
  Home home;
  orvane::test_support::ProviderStub stub;
  fs::path meetings;
  fs::path note;
  std::string settings;

  void SetUp() override {
    meetings = home.root() / "meetings";
    fs::create_directories(meetings);
    settings = "output_dir = \"" + meetings.string() + "\"\n[summarization]\nengine = \"ollama\"\nollama_url = \"" +
               stub.url() + "/\"\n";
    home.write_config(settings);
    stub.answer_always(orvane::test_support::StubAnswer::json(
        {{"response", "KEY POINTS:\n- Shipping is on Friday [0:01]\n\nACTION ITEMS:\n- Ann: ship the build\n"},
         {"done", true}}));
    note = meetings / "2026-03-04-weekly.md";
    orvane::test_support::write_text(note, resummarize_note());
  }
  Outcome resummarize(std::vector<std::string> args, std::map<std::string, std::string> env = resummarize_quiet) const {
    args.insert(args.begin(), "resummarize");
    return home.run(args, env);
  }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(meetings))
      if (e.path().filename().string().find(".pre-resummarize.") != std::string::npos) out.push_back(e.path());
    return out;
  }
};

TEST_F(ResummarizeCommand, PreviewInvokesTheModelAndWritesNothing) {
  const Outcome run = resummarize({note.string(), "--ingest"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err,
            "Note: --ingest has no effect without --apply (preview writes nothing).\n"
            "Running the summarization model (engine: ollama) — preview: no changes written without --apply...\n");
  const std::string canonical = fs::canonical(note).string();
  EXPECT_TRUE(run.out.starts_with("Artifact: " + canonical + "\n  engine: ollama (model: ")) << run.out;
  for (const std::string line : {"  sections: first AI pass (no existing AI sections found)\n",
                                 "\n--- regenerated content (## Summary) ---\n", "Shipping is on Friday",
                                 "--- end ---\n\n  preview only — the model WAS invoked, but nothing was written.\n"
                                 "  Re-run with --apply to write.\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  for (const std::string absent : {"  written:", "refreshed"}) EXPECT_EQ(run.out.find(absent), std::string::npos);
  EXPECT_FALSE(stub.requests().empty());
  EXPECT_EQ(orvane::test_support::read_text(note), resummarize_note());
  EXPECT_TRUE(backups().empty());

  // The JSON preview: sorted keys, nothing applied, and nothing on standard error.
  const Outcome json = resummarize({note.string(), "--json"});
  ASSERT_EQ(json.code(), 0) << json.err;
  EXPECT_EQ(json.err, "");
  const auto envelope = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["command"], "resummarize");
  const auto& data = envelope["data"];
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"action_items", "applied", "backup", "decisions", "derived_views",
                                                      "duration_ms", "engine", "merge_notes", "model", "model_invoked",
                                                      "new_ai_body", "path", "sections_replaced", "template"}));
  EXPECT_EQ(data["applied"], false);
  EXPECT_EQ(data["model_invoked"], true);
  EXPECT_TRUE(data["backup"].is_null());
  EXPECT_TRUE(data["derived_views"].is_null());
  EXPECT_EQ(data["sections_replaced"], nlohmann::ordered_json::array());
  EXPECT_NE(data["action_items"].at(0)["task"].get<std::string>().find("ship the build"), std::string::npos)
      << data["action_items"];
  EXPECT_EQ(orvane::test_support::read_text(note), resummarize_note());
}

TEST_F(ResummarizeCommand, ApplyWritesTheNoteWithABackup) {
  const Outcome run = resummarize({note.string(), "--apply"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "Running the summarization model (engine: ollama)...\n");
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_NE(run.out.find("  written: " + fs::canonical(note).string() + " (backup: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("preview only"), std::string::npos) << run.out;
  EXPECT_EQ(orvane::test_support::read_text(backups().front()), resummarize_note());
  const std::string text = orvane::test_support::read_text(note);
  EXPECT_NE(text.find("## Summary"), std::string::npos) << text;
  EXPECT_NE(text.find("Shipping is on Friday"), std::string::npos) << text;
  EXPECT_NE(text.find("[0:01] Ann: we ship on Friday"), std::string::npos) << text;

  // A second pass replaces the sections the first one wrote; JSON says it was applied.
  const Outcome again = resummarize({note.string(), "--apply", "--json"});
  ASSERT_EQ(again.code(), 0) << again.err;
  const auto data = nlohmann::json::parse(again.out)["data"];
  EXPECT_EQ(data["applied"], true);
  EXPECT_FALSE(data["sections_replaced"].empty()) << data;
  EXPECT_TRUE(data["backup"].is_string());
  ASSERT_TRUE(data["derived_views"].is_object()) << data;
  EXPECT_EQ(data["derived_views"]["policy_projections_fresh_on_read"], true);
  EXPECT_TRUE(data["derived_views"]["meetings_indexed"].is_null());
}

// A model's answer in the forms local models write is read whole: a "## Summary" of its
// own gives the note one Summary with its text, and numbered action items with the
// check marks models draw land as the note's items, ticked as drawn.
TEST_F(ResummarizeCommand, AnAnswerInTheModelsOwnFormsIsReadWhole) {
  stub.answer_always(orvane::test_support::StubAnswer::json(
      {{"response",
        "## Summary\n\nThe team agreed to ship on Friday.\n\n## Action Items\n\n1. [x] Li: file the expenses\n"
        "2) [\u2713] Ana: send the deck\n3. Bo: book the room\n"},
       {"done", true}}));
  const Outcome run = resummarize({note.string(), "--apply"});
  ASSERT_EQ(run.code(), 0) << run.err;
  const std::string text = orvane::test_support::read_text(note);
  const std::string body(text.substr(text.find("\n---\n") + 5));
  std::size_t headings = 0;
  for (std::size_t at = body.find("## Summary"); at != std::string::npos; at = body.find("## Summary", at + 1)) ++headings;
  EXPECT_EQ(headings, 1u) << text;
  EXPECT_NE(body.find("## Summary\n\nThe team agreed to ship on Friday."), std::string::npos) << text;
  for (const char* line : {"- [x] Li: file the expenses\n", "- [x] Ana: send the deck\n", "- [ ] Bo: book the room\n"})
    EXPECT_NE(body.find(line), std::string::npos) << line << "\n" << text;
  for (const char* model_form : {"[\u2713]", "1. ", "2) ", "3. "}) EXPECT_EQ(body.find(model_form), std::string::npos) << text;
  std::size_t lists = 0;
  for (std::size_t at = body.find("## Action Items"); at != std::string::npos; at = body.find("## Action Items", at + 1)) ++lists;
  EXPECT_EQ(lists, 1u) << text;
  const Outcome listed = home.run({"actions"}, resummarize_quiet);
  EXPECT_NE(listed.err.find("Bo: book the room"), std::string::npos) << listed.err;
  EXPECT_EQ(listed.err.find("file the expenses"), std::string::npos) << listed.err;  // done
}

// Our own rewrite keeps the user's speaker names: a confirmation stands on its
// speaker's lines, which a re-summarization leaves alone, and one made by an older
// version (bound to the exact bytes alone) is bound again to what it wrote.
TEST_F(ResummarizeCommand, ApplyKeepsTheConfirmedSpeakerNames) {
  for (const bool older_store : {false, true}) {
    SCOPED_TRACE(older_store ? "made by an older version" : "made now");
    orvane::test_support::write_text(
        note, resummarize_note("speaker_map:\n- speaker_label: SPEAKER_1\n  name: Speaker 1\n  confidence: low\n"
                               "  source: llm\n") +
                  "[SPEAKER_1 0:03] I will ship it\n");
    const fs::path store = home.data() / "overlays.db";
    fs::remove(store);
    ASSERT_TRUE(graph::overlays::write_speaker_confirmation_at(store, note, "SPEAKER_1", "Ann Lee", "Speaker 1",
                                                               "pellum confirm"));
    if (older_store) {
      auto db = storage::sqlite::Connection::open(store, 5000);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec("DELETE FROM overlays WHERE overlay_type <> 'speaker'"));
    }
    const Outcome run = resummarize({note.string(), "--apply"});
    ASSERT_EQ(run.code(), 0) << run.err;
    const Outcome got = home.run({"get", note.string(), "--json"});
    ASSERT_EQ(got.code(), 0) << got.err;
    const auto view = nlohmann::json::parse(got.out);
    EXPECT_EQ(view["overlay_applied"], true) << got.err;
    EXPECT_EQ(view["frontmatter"]["speaker_map"][0]["name"], "Ann Lee");
    EXPECT_EQ(got.err, "");
    // Nor does confirm ask again: with nothing to answer, a closed input stores nothing new.
    const Outcome asked = home.run({"confirm", "--meeting", note.string()}, resummarize_quiet);
    EXPECT_EQ(asked.code(), 0) << asked.err;
    EXPECT_NE(asked.err.find("  SPEAKER_1 = Ann Lee (high, Manual) ✓\n"), std::string::npos) << asked.err;
  }
}

// A regeneration writes back the user's own front matter as they wrote it: a date with
// its offset (which a meeting's links stand on), their quoting, flow lists, comments,
// blank lines, key order and line ends, on every road that rewrites a saved note's front
// matter (the summary written again, the speakers named again) and on their previews,
// which write nothing. Among the forms a text import as `pellum import` writes it, and a
// block that already holds keys the pass rewrites (an earlier summary that failed)
// before the user's own, which was once written whole, the date in the machine's offset.
TEST_F(ResummarizeCommand, TheUsersFrontMatterIsWrittenBackAsWritten) {
  const std::string transcript = "## Transcript\n\n[SPEAKER_1 0:01] we ship on Friday\n[SPEAKER_2 0:04] fine\n";
  const fs::path exported = home.root() / "exported";
  fs::create_directories(exported);
  orvane::test_support::write_text(exported / "standup.txt", "Date: Wed, 4 Mar 2026 10:00:00 -0700\n"
                                                              "Attendees: Ann Lee, Bo Chen\n\n" + transcript);
  const Outcome imported = home.run({"import", exported.string()}, resummarize_quiet);
  ASSERT_EQ(imported.code(), 0) << imported.err;
  const std::string import = orvane::test_support::read_text(meetings / "2026-03-04-standup.md");
  ASSERT_NE(import.find("\ndate: 2026-03-04T10:00:00-07:00\n"), std::string::npos) << import;
  fs::remove(meetings / "2026-03-04-standup.md");

  const struct {
    const char* what;
    std::string block;  // the lines between the fences
  } forms[] = {
      {"a text import", std::string(import.substr(4, import.find("\n---\n") - 3))},
      {"an offset west of UTC", "title: Weekly\ntype: meeting\ndate: 2026-03-04T10:00:00-07:00\nattendees:\n- Ann Lee\n"},
      {"quoted values", "title: 'Weekly, again'\ntype: \"meeting\"\ndate: '2026-03-04T10:00:00+05:30'\n"
                        "attendees:\n  - \"Ann Lee\"\n"},
      {"flow lists", "title: Weekly\ntype: meeting\ndate: 2026-03-04T10:00:00-07:00\nattendees: [Ann Lee, Bo Chen]\n"
                     "tags: [sync, weekly]\n"},
      {"a day and a capture time with a fraction",
       "title: Weekly\ntype: meeting\ndate: 2026-03-04\ncaptured_at: 2026-03-04T10:00:00.500+05:30\n"
       "attendees:\n- Ann Lee\n"},
      {"comments and the user's key order", "# from my template\ndate: 2026-03-04T10:00:00-07:00 # local\n"
                                           "title: Weekly\ntype: meeting\nattendees:\n- Ann Lee\n"},
      {"keys the pass writes before the user's, a comment and a blank line between",
       "title: Weekly\ntype: meeting\ndate: 2026-03-04T10:00:00-07:00\nsummarization:\n  status: failed\n"
       "  model: ollama:llama3.2\n  duration_ms: 0\n  last_run: 2026-03-04T10:40:00-07:00\n\n# who came\n"
       "attendees: [Ann Lee]\nsource: my-notes\n"},
      {"line ends of CR LF", "title: Weekly\r\ntype: meeting\r\ndate: 2026-03-04T10:00:00-07:00\r\nattendees:\r\n"
                             "- Ann Lee\r\n"},
  };
  const std::string summary = "KEY POINTS:\n- Shipping is on Friday [0:01]\n\nACTION ITEMS:\n- Ann: ship the build\n";
  const std::string names = "SPEAKER_1 = Ann Lee\nSPEAKER_2 = Bo Chen";
  const struct {
    const char* road;
    std::vector<std::string> args;
    std::string answer;
  } roads[] = {
      {"resummarize --apply", {"resummarize", "--apply"}, summary},
      {"resummarize", {"resummarize"}, summary},
      {"redo-speaker-mapping --apply", {"redo-speaker-mapping", "--apply"}, names},
      {"redo-speaker-mapping", {"redo-speaker-mapping"}, names},
  };
  // The keys a regeneration writes; every other line stays as it was.
  const std::vector<std::string_view> written = {"people",        "entities",  "action_items", "decisions",
                                                 "intents",       "summarization", "generated_sections",
                                                 "speaker_map",   "speaker_mapping"};
  for (const auto& road : roads)
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(road.road) + ": " + form.what);
      const bool crlf = form.block.find('\r') != std::string::npos;
      std::string body = transcript;
      if (crlf) base::text::replace_all(body, "\n", "\r\n");
      const std::string nl = crlf ? "\r\n" : "\n";
      const std::string before = "---" + nl + form.block + "---" + nl + nl + body;
      orvane::test_support::write_text(note, before);
      stub.answer_always(orvane::test_support::StubAnswer::json({{"response", road.answer}, {"done", true}}));
      std::vector<std::string> args = road.args;
      args.insert(args.begin() + 1, note.string());
      const Outcome run = home.run(args, resummarize_quiet);
      ASSERT_EQ(run.code(), 0) << run.err << run.out;
      const std::string after = orvane::test_support::read_text(note);
      if (road.args.size() == 1) {
        EXPECT_EQ(after, before);
        continue;
      }
      EXPECT_NE(after, before);
      EXPECT_EQ(orvane::test_support::frontmatter_without(after, written),
                orvane::test_support::frontmatter_without(before, written));
      // Every id a link may hold: the meeting's own, and those handed out for it before.
      EXPECT_EQ(agents::pellum_mcp::derive_meeting_id(after), agents::pellum_mcp::derive_meeting_id(before)) << after;
      EXPECT_EQ(orvane::note::markdown::former_meeting_ids(after), orvane::note::markdown::former_meeting_ids(before))
          << after;
    }
}

// The backups are the meeting's text too: re-summarized four times, three are kept, a
// permanent deletion leaves none of them and archiving takes them along.
TEST_F(ResummarizeCommand, BackupsAreBoundedAndLeaveWithTheMeeting) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(resummarize({note.string(), "--apply"}).code(), 0);
  ASSERT_EQ(backups().size(), 3u);

  const fs::path other = meetings / "2026-03-05-weekly.md";
  orvane::test_support::write_text(other, resummarize_note());
  ASSERT_EQ(resummarize({other.string(), "--apply"}).code(), 0);
  std::vector<fs::path> kept = backups();
  std::erase_if(kept, [](const fs::path& p) { return !p.filename().native().starts_with(".2026-03-05"); });
  ASSERT_EQ(kept.size(), 1u);

  const Outcome deleted = home.run({"delete", note.string(), "--force"}, resummarize_quiet);
  ASSERT_EQ(deleted.code(), 0) << deleted.err;
  EXPECT_NE(deleted.err.find("Deleted re-summarize backup: "), std::string::npos) << deleted.err;
  EXPECT_EQ(backups(), kept);
  for (const auto& e : fs::directory_iterator(meetings))
    EXPECT_FALSE(e.path().filename().native().starts_with(".2026-03-04")) << e.path();

  const Outcome archived = home.run({"delete", other.string()}, resummarize_quiet);
  ASSERT_EQ(archived.code(), 0) << archived.err;
  const fs::path moved = fs::canonical(meetings) / "archive" / kept.front().filename();
  EXPECT_NE(archived.err.find("Archived re-summarize backup: " + moved.string()), std::string::npos) << archived.err;
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(orvane::test_support::read_text(moved), resummarize_note());
}

TEST_F(ResummarizeCommand, FailuresAndTheirJsonRecord) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stage;
    std::string error;
  } cases[] = {
      {"nothing found", {"no such meeting anywhere", "--json"}, "resolve",
       "no meeting or memo found matching: no such meeting anywhere"},
      // A word of the note's text names no note: the command never rewrites a search's top hit.
      {"a word of its text", {"Friday", "--apply", "--json"}, "resolve", "no meeting or memo found matching: Friday"},
      // The engine of one run only: summaries off, so nothing may run.
      {"engine none", {note.string(), "--engine", "none", "--json"}, "resummarize", "summarization produced nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = resummarize(c.args);
    EXPECT_EQ(run.code(), 1);
    const auto envelope = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(keys_of(envelope["data"]), (std::vector<std::string>{"applied", "error", "stage"}));
    EXPECT_EQ(envelope["data"]["stage"], c.stage);
    EXPECT_TRUE(envelope["data"]["error"].get<std::string>().starts_with(c.error)) << envelope["data"]["error"];
    EXPECT_EQ(run.err, "Error: " + envelope["data"]["error"].get<std::string>() + "\n");
  }
  EXPECT_EQ(orvane::test_support::read_text(home.config()), settings);
  EXPECT_EQ(orvane::test_support::read_text(note), resummarize_note());
}

// A restricted meeting's transcript never reaches the provider, under either policy.
TEST_F(ResummarizeCommand, RestrictedNotesNeverReachTheProvider) {
  orvane::test_support::write_text(note, resummarize_note("sensitivity: restricted\n"));
  const std::string canonical = fs::canonical(note).string();
  Outcome run = resummarize({note.string(), "--apply"});
  EXPECT_EQ(run.code(), 1);
  EXPECT_EQ(run.err, "Error: " + canonical + " is a restricted meeting; its transcript is never sent to a model\n");
  run = resummarize({note.string()}, {{"SPDLOG_LEVEL", "off"}, {"ORVANE_CLI_RESTRICTED_POLICY", "deny"}});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.err.find("meeting is restricted"), std::string::npos) << run.err;
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(orvane::test_support::read_text(note), resummarize_note("sensitivity: restricted\n"));
  EXPECT_TRUE(backups().empty());
}

// The note is saved elsewhere after it was read and before the model is called: the
// transcript is not sent and nothing is written.
TEST(ResummarizeHandler, ANoteChangedBeforeTheModelCallIsNotSent) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv policy{"ORVANE_CLI_RESTRICTED_POLICY", std::nullopt};
  orvane::test_support::ProviderStub stub;
  stub.answer_always(orvane::test_support::StubAnswer::json({{"response", "KEY POINTS:\n- x\n"}, {"done", true}}));
  const fs::path meetings = dir / "meetings";
  fs::create_directories(meetings);
  const fs::path note = meetings / "2026-03-04-weekly.md";
  orvane::test_support::write_text(note, resummarize_note());
  config::Config config;
  config.output_dir = meetings;
  config.summarization.engine = "ollama";
  config.summarization.ollama_url = stub.url() + "/";
  base::util::Seam<ResummarizeSeam>::ScopedHook hook([&](std::string_view point) {
    if (point == "resummarize.before_model") orvane::test_support::write_text(note, resummarize_note() + "edited\n");
  });
  cli_tree::Resummarize command;
  command.meeting = note.string();
  command.apply = true;
  command.json = true;
  ::testing::internal::CaptureStdout();
  auto run = cmd_resummarize(command, config);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "meeting changed or was removed while the command ran");
  EXPECT_EQ(nlohmann::json::parse(printed)["data"]["stage"], "resummarize");
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(orvane::test_support::read_text(note), resummarize_note() + "edited\n");
}

}  // namespace
}  // namespace orvane::cli_app
