// `pellum redo-speaker-mapping` against the loopback model provider: the merge table,
// the dry run that writes nothing, --apply, --json, the skip reasons, and the notes
// whose transcript must not reach the provider.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/redo_speaker_mapping.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using note::markdown::AttributionConfidence;
using note::markdown::SpeakerAttribution;
using testing::Home;
using testing::Outcome;

const std::map<std::string, std::string> remap_quiet = {{"SPDLOG_LEVEL", "off"}};

std::string remap_note(const std::string& type = "meeting", const std::string& attendees = "attendees:\n- Ana Lopez\n- Cy\n",
                       const std::string& body = "## Transcript\n\n[SPEAKER_1 0:01] Hi, Ana here.\n"
                                                 "[SPEAKER_2 0:05] Cy speaking.\n[SPEAKER_10 0:09] Dee.\n",
                       const std::string& extra = "") {
  return "---\ntitle: Sync\ntype: " + type + "\ndate: 2026-03-17T09:00:00+00:00\n" + attendees + extra +
         "speaker_map:\n- speaker_label: SPEAKER_2\n  name: Speaker 2\n  confidence: low\n  source: llm\n"
         "- speaker_label: SPEAKER_10\n  name: Dee\n  confidence: high\n  source: manual\n---\n\n" + body;
}

std::vector<std::string> labels_of(const std::vector<SpeakerAttribution>& map) {
  std::vector<std::string> out;
  for (const auto& a : map) out.push_back(a.speaker_label + "=" + a.name);
  return out;
}

TEST(MergeSpeakerMaps, HighStaysAndLabelsSortByBytes) {
  const auto at = [](std::string label, std::string name, AttributionConfidence c) {
    return SpeakerAttribution{std::move(label), std::move(name), c, "llm"};
  };
  using C = AttributionConfidence;
  const std::vector<SpeakerAttribution> existing = {
      at("SPEAKER_2", "Low two", C::Low),      at("SPEAKER_10", "Kept", C::High),
      at("SPEAKER_2", "Better two", C::Medium), at("SPEAKER_3", "First three", C::Medium),
      at("SPEAKER_3", "Tied three", C::Medium), at("SPEAKER_5", "Five", C::Low),
  };
  const std::vector<SpeakerAttribution> mapped = {
      at("SPEAKER_10", "Mapper ten", C::Medium), at("SPEAKER_2", "Mapper two", C::Medium),
      at("SPEAKER_4", "Mapper four", C::Medium),
  };
  EXPECT_EQ(labels_of(merge_speaker_maps(existing, mapped)),
            (std::vector<std::string>{"SPEAKER_10=Kept", "SPEAKER_2=Mapper two", "SPEAKER_3=First three",
                                      "SPEAKER_4=Mapper four", "SPEAKER_5=Five"}));
  // Without the mapper: repeats collapse to the stronger entry.
  EXPECT_EQ(labels_of(merge_speaker_maps(existing, {})),
            (std::vector<std::string>{"SPEAKER_10=Kept", "SPEAKER_2=Better two", "SPEAKER_3=First three",
                                      "SPEAKER_5=Five"}));
}

struct RedoSpeakerMappingCommand : ::testing::Test {
  Home home;
  orvane::test_support::ProviderStub stub;
  fs::path meetings;
  fs::path note;

  void SetUp() override {
    meetings = home.root() / "meetings";
    fs::create_directories(meetings);
    home.write_config("output_dir = \"" + meetings.string() + "\"\n[summarization]\nengine = \"ollama\"\n" +
                      "ollama_url = \"" + stub.url() + "/\"\n");
    stub.answer_always(orvane::test_support::StubAnswer::json(
        {{"response", "SPEAKER_1 = Ana\nSPEAKER_2 = Cy\nSPEAKER_10 = Ana Lopez"}, {"done", true}}));
    note = meetings / "2026-03-17-sync.md";
    orvane::test_support::write_text(note, remap_note());
  }
  Outcome remap(std::vector<std::string> args, std::map<std::string, std::string> env = remap_quiet) const {
    args.insert(args.begin(), "redo-speaker-mapping");
    return home.run(args, env);
  }
};

TEST_F(RedoSpeakerMappingCommand, DryRunShowsTheMergedMapAndWritesNothing) {
  const Outcome run = remap({note.string()});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "Meeting: " + fs::canonical(note).string() +
                         "\n  status: ok (3 of 3 labels named, 2 attendees)\n"
                         "  map: SPEAKER_1 -> Ana [Medium, Llm]\n"
                         "  map: SPEAKER_10 -> Dee [High, Manual]\n"
                         "  map: SPEAKER_2 -> Cy [Medium, Llm]\n"
                         "  (dry run: re-run with --apply to write)\n");
  EXPECT_EQ(orvane::test_support::read_text(note), remap_note());
  ASSERT_EQ(stub.requests().size(), 1u);
  const std::string prompt = stub.requests().at(0).json()["prompt"];
  EXPECT_NE(prompt.find("[SPEAKER_1 0:01] Hi, Ana here."), std::string::npos) << prompt;

  // The same under the assistant policy: a dry run is allowed, --apply is not (and the
  // refusal comes before the note is read).
  const Outcome denied = remap({note.string(), "--apply"}, {{"SPDLOG_LEVEL", "off"}, {"ORVANE_CLI_RESTRICTED_POLICY", "deny"}});
  EXPECT_EQ(denied.code(), 1);
  EXPECT_EQ(denied.err, "Error: speaker-map mutation is unavailable under the active assistant policy\n");
  EXPECT_EQ(remap({note.string()}, {{"SPDLOG_LEVEL", "off"}, {"ORVANE_CLI_RESTRICTED_POLICY", "deny"}}).code(), 0);
  EXPECT_EQ(stub.requests().size(), 2u);
  EXPECT_EQ(orvane::test_support::read_text(note), remap_note());
}

TEST_F(RedoSpeakerMappingCommand, ApplyWritesTheMapAndJsonSaysSo) {
  const Outcome run = remap({note.string(), "--apply", "--json"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto envelope = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["command"], "redo-speaker-mapping");
  const auto& data = envelope["data"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"health", "map_changed", "path", "speaker_map", "written"}));
  EXPECT_EQ(data["written"], true);
  EXPECT_EQ(data["map_changed"], true);
  EXPECT_EQ(data["health"]["status"], "ok");
  EXPECT_EQ(data["health"]["mapped_speakers"], 3);
  EXPECT_EQ(data["health"]["model"], "ollama:llama3.2");
  EXPECT_TRUE(data["health"].contains("duration_ms"));
  EXPECT_EQ(data["speaker_map"][1]["name"], "Dee");
  EXPECT_EQ(data["speaker_map"][1]["confidence"], "high");

  const std::string text = orvane::test_support::read_text(note);
  EXPECT_NE(text.find("- speaker_label: SPEAKER_1\n  name: Ana\n  confidence: medium\n  source: llm\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("speaker_mapping:\n  status: ok\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("---\n\n## Transcript\n\n[SPEAKER_1 0:01] Hi, Ana here.\n[SPEAKER_2 0:05] Cy speaking.\n"
                             "[SPEAKER_10 0:09] Dee.\n"))
      << text;

  // Run again: the same answer leaves the map as it is; only the block is rewritten.
  const Outcome again = remap({note.string(), "--apply"});
  ASSERT_EQ(again.code(), 0) << again.err;
  EXPECT_TRUE(again.out.ends_with("  written: speaker_mapping health updated (map unchanged)\n")) << again.out;
}

TEST_F(RedoSpeakerMappingCommand, SkipsWithoutCallingTheModel) {
  struct Case {
    std::string name;
    std::string text;
    std::string reason;
    std::string status_line;
  } cases[] = {
      {"no transcript", remap_note("meeting", "attendees:\n- Ana Lopez\n", "## Notes\n\nx\n"),
       "no ## Transcript section in this meeting", "  status: skipped (0 of 0 labels named, 1 attendees)\n"},
      {"no labels", remap_note("meeting", "attendees:\n- Ana Lopez\n", "## Transcript\n\n[Ana 0:01] hi\n"),
       "no anonymous SPEAKER_n labels remain to remap", "  status: skipped (0 of 0 labels named, 1 attendees)\n"},
      {"no attendees", remap_note("meeting", ""),
       "no attendees recorded to map against; add attendees: to the frontmatter and retry",
       "  status: skipped (0 of 3 labels named, 0 attendees)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::test_support::write_text(note, c.text);
    const Outcome run = remap({note.string(), "--apply"});
    ASSERT_EQ(run.code(), 0) << run.err;
    EXPECT_NE(run.out.find(c.status_line + "  reason: " + c.reason + "\n"), std::string::npos) << run.out;
    // A skipped run keeps the note's map as it stands, in its own order.
    EXPECT_TRUE(run.out.ends_with("  map: SPEAKER_2 -> Speaker 2 [Low, Llm]\n  map: SPEAKER_10 -> Dee [High, Manual]\n"
                                  "  written: speaker_mapping health updated (map unchanged)\n"))
        << run.out;
    const std::string text = orvane::test_support::read_text(note);
    EXPECT_NE(text.find("speaker_mapping:\n  status: skipped\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(text.find("duration_ms"), std::string::npos) << text;
  }
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(RedoSpeakerMappingCommand, NothingConfidentIsEmpty) {
  stub.answer(orvane::test_support::StubAnswer::json(
      {{"response", "SPEAKER_1 = UNKNOWN\nSPEAKER_2 = unknown\nSPEAKER_10 = Nobody"}, {"done", true}}));
  const Outcome run = remap({note.string(), "--json"});
  ASSERT_EQ(run.code(), 0) << run.err;
  const auto data = nlohmann::json::parse(run.out)["data"];
  EXPECT_EQ(data["health"]["status"], "empty");
  EXPECT_EQ(data["health"]["reason"], "mapper ran but produced no confident matches");
  EXPECT_EQ(data["health"]["mapped_speakers"], 0);
  EXPECT_EQ(data["written"], false);
  EXPECT_EQ(data["speaker_map"].size(), 2u);
  EXPECT_EQ(orvane::test_support::read_text(note), remap_note());
}

TEST_F(RedoSpeakerMappingCommand, NotesThatAreRefused) {
  const fs::path memo = meetings / "2026-03-18-memo.md";
  orvane::test_support::write_text(memo, remap_note("memo"));
  const fs::path secret = meetings / "2026-03-19-board.md";
  orvane::test_support::write_text(secret, remap_note("meeting", "attendees:\n- Ana Lopez\n- Cy\n",
                                                 "## Transcript\n\n[SPEAKER_1 0:01] Hi, Ana here.\n",
                                                 "sensitivity: restricted\n"));
  const fs::path outside = home.root() / "elsewhere.md";
  orvane::test_support::write_text(outside, remap_note());
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {memo, "Error: " + fs::canonical(memo).string() +
                 " is type Memo, not a meeting; redo-speaker-mapping only operates on meetings\n"},
      {secret, "Error: " + fs::canonical(secret).string() +
                   " is a restricted meeting; its transcript is never sent to a model\n"},
      {outside, "Error: path " + outside.string() + " is outside the meetings directory ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome run = remap({c.path.string(), "--apply"});
    EXPECT_EQ(run.code(), 1);
    EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
  }
  // Not one of them reached the provider.
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(orvane::test_support::read_text(secret).find("speaker_mapping"), std::string::npos);
}

}  // namespace
}  // namespace orvane::cli_app
