#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/knowledge_ingest/para_authorization.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "para_sources.hpp"

// Named apart: the folder's test files compile a few to a unit.
namespace orvane::knowledge_ingest::para_authorization_tests {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view note_text =
    "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n";

std::string outcome(const std::expected<void, knowledge::KnowledgeError>& result) {
  return result ? "accepted" : result.error().message;
}

std::string digest(const json& item) { return knowledge::value_to_bounded_json("para", item).value(); }

json item(std::string_view fact, std::string_view source) { return json{{"fact", fact}, {"source", source}}; }

class ParaAuthorization : public ::testing::Test {
 protected:
  ParaAuthorization() {
    config.output_dir = meetings;
    config.knowledge.enabled = true;
    config.knowledge.path = dir.path() / "knowledge";
    fs::create_directories(config.knowledge.path);
    fs::create_directories(meetings);
  }

  EligibleSource note(const std::string& relative, std::string_view text = note_text) {
    test::write(meetings / relative, text);
    auto read = read_eligible_source(meetings / relative, config);
    EXPECT_TRUE(read) << read.error().message;
    return read ? std::move(*read) : EligibleSource{};
  }
  // The source recorded in the manifest with these items as its derivatives.
  void record(const EligibleSource& source, const std::vector<json>& items) {
    std::set<std::string> digests;
    for (const auto& i : items) digests.insert(digest(i));
    auto store = knowledge::bind_preservation_store(config);
    ASSERT_TRUE(store) << store.error().message;
    auto bound = knowledge::bound_preservation_directory(*store);
    ASSERT_TRUE(bound) << bound.error().message;
    ASSERT_TRUE(require_v2_provenance(config, *bound, source, std::move(digests)));
  }
  fs::path manifest_path() { return knowledge::bind_preservation_store(config)->path / "knowledge-provenance-v4.json"; }

  std::string check(const std::vector<json>& items, const std::optional<EligibleSource>& publication = std::nullopt,
                    const std::optional<std::set<std::string>>& fresh = std::nullopt) {
    return outcome(authorize_para_publication(config, items, publication, fresh));
  }

  test_support::TempDir dir;
  fs::path meetings = dir.path() / "meetings";
  config::Config config;
};

TEST_F(ParaAuthorization, RecordedItemsOfUnchangedSourcesPass) {
  const auto standup = note("standup.md");
  const std::vector<json> items = {item("likes tea", "v2:standup"), item("runs", "v2:standup")};
  record(standup, items);
  EXPECT_EQ(check(items), "accepted");
  EXPECT_EQ(check({}), "accepted");
  EXPECT_EQ(check({item("never recorded", "v2:standup")}), "PARA publication record is absent from live provenance");
}

TEST_F(ParaAuthorization, BoundsComeBeforeAnythingElse) {
  // No item has a source: passing a bound shows as the next refusal.
  EXPECT_EQ(check(std::vector<json>(65'536, json::object())), "PARA publication lacks exact source provenance");
  EXPECT_EQ(check(std::vector<json>(65'537, json::object())), "PARA person exceeded the reconciliation item bound");

  const auto nested = [](int levels) {
    json value = json::object();
    for (int level = 1; level < levels; ++level) value = json{{"source", 1}, {"x", value}};
    return value;
  };
  EXPECT_EQ(check({nested(32)}), "PARA publication lacks exact source provenance");
  EXPECT_EQ(check({nested(33)}), "PARA person exceeded the reconciliation JSON depth bound");
}

TEST_F(ParaAuthorization, SourceMustBeAV2Key) {
  record(note("standup.md"), {});
  for (const json& bad : {json{{"fact", "x"}}, json{{"source", 7}}, json{{"source", "v2"}}, json{{"source", "v1:x"}},
                          json("a string item"), json::array()}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(check({bad}), "PARA publication lacks exact source provenance");
  }
}

TEST_F(ParaAuthorization, NewItemsPassOnlyWithTheirPublication) {
  const auto standup = note("standup.md");
  record(standup, {});
  const json fresh = item("new fact", "v2:standup");
  EXPECT_EQ(check({fresh}, standup, std::set{digest(fresh)}), "accepted");
  EXPECT_EQ(check({fresh}), "PARA publication record is absent from live provenance");
  EXPECT_EQ(check({fresh}, standup, std::set<std::string>{}), "PARA publication record is absent from live provenance");
  // A new item from another source is not covered by this publication.
  const json elsewhere = item("new fact", "v2:other");
  EXPECT_EQ(check({elsewhere}, standup, std::set{digest(elsewhere)}),
            "PARA publication record is absent from live provenance");

  // The note changed between the draw and the check.
  test::write(meetings / "standup.md", std::string(note_text) + "Edited\n");
  EXPECT_EQ(check({fresh}, standup, std::set{digest(fresh)}),
            "PARA publication source changed at the publication boundary");
}

TEST_F(ParaAuthorization, ChangedOrWithdrawnSourcesRefuseTheirItems) {
  const struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"edited", [](const fs::path& p) { test::write(p, std::string(note_text) + "Edited\n"); }},
      {"moved out of the corpus", [&](const fs::path& p) { fs::rename(p, dir.path() / "elsewhere.md"); }},
      {"moved into an inactive folder",
       [&](const fs::path& p) {
         fs::create_directories(meetings / "archive");
         fs::rename(p, meetings / "archive" / "standup.md");
       }},
      {"made restricted",
       [](const fs::path& p) { test::write(p, "---\ntitle: Standup\nsensitivity: restricted\n---\n\nBody\n"); }},
      {"replaced by a link",
       [&](const fs::path& p) {
         fs::rename(p, meetings / "real.md");
         fs::create_symlink(meetings / "real.md", p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(meetings);
    const auto standup = note("standup.md");
    const auto other = note("other.md");
    const std::vector<json> items = {item("a", "v2:standup"), item("b", "v2:other")};
    record(standup, {items[0]});
    record(other, {items[1]});
    ASSERT_EQ(check(items), "accepted");
    c.change(meetings / "standup.md");
    EXPECT_EQ(check(items), "PARA publication source is no longer strictly authorized");
    EXPECT_EQ(check({items[1]}), "accepted");
  }
}

TEST_F(ParaAuthorization, UntrustedManifestRefusesEverything) {
  record(note("standup.md"), {});
  test::write(manifest_path(), "{ torn");
  EXPECT_EQ(check({}), "PARA publication provenance manifest is invalid");
}

TEST_F(ParaAuthorization, RecoveredItemsMustBeAnArray) {
  const auto standup = note("standup.md");
  const json recorded = item("a", "v2:standup");
  record(standup, {recorded});
  EXPECT_EQ(outcome(authorize_recovered_para_items(config, "[" + recorded.dump() + "]")), "accepted");
  for (std::string_view bad : {"", "{}", "[1,", "\"x\""})
    EXPECT_EQ(outcome(authorize_recovered_para_items(config, bad)), "recovered recyclable PARA items are malformed")
        << bad;
}

// Reading each key's own path gives what walking the whole folder gives.
TEST_F(ParaAuthorization, KeyPathsAnswerAsTheWalkDoes) {
  note("plain.md");
  note("2024/Q3 Plan.md");
  note("Café/a.b.md");
  test::write(meetings / "archive" / "old.md", note_text);  // inactive folder
  note("moved.md");
  fs::rename(meetings / "moved.md", meetings / "2024" / "moved.md");  // its key names the old path
  test::write(meetings / "restricted.md", "---\ntitle: R\nsensitivity: restricted\n---\n");
  test::write(meetings / "bare.md", "no front matter\n");
  test::write(dir.path() / "outside" / "linked.md", note_text);
  fs::create_symlink(dir.path() / "outside", meetings / "linked-folder");
  fs::create_symlink(meetings / "plain.md", meetings / "alias.md");
  test::write(meetings / "notes.txt", note_text);

  const std::set<std::string> keys = {
      "v2:plain",         "v2:2024/Q3%20Plan", "v2:Caf%C3%A9/a.b",       "v2:archive/old", "v2:moved",
      "v2:2024/moved",    "v2:restricted",     "v2:bare",                "v2:linked-folder/linked",
      "v2:alias",         "v2:notes",          "v2:missing",             "v2:bad%zz",
      "v2:../outside/linked", "v2:%2Fetc/passwd",
  };
  const auto direct = remembered_source_revisions(config, keys);
  EXPECT_EQ(direct, walked_source_revisions(config, keys));
  std::set<std::string> found;
  for (const auto& [key, revision] : direct) found.insert(key);
  EXPECT_EQ(found, (std::set<std::string>{"v2:plain", "v2:2024/Q3%20Plan", "v2:Caf%C3%A9/a.b", "v2:2024/moved"}));

  // Through a linked meetings folder the keys are the same.
  fs::rename(meetings, dir.path() / "real-meetings");
  fs::create_symlink(dir.path() / "real-meetings", meetings);
  EXPECT_EQ(remembered_source_revisions(config, keys), direct);
  EXPECT_EQ(walked_source_revisions(config, keys), direct);
}

}  // namespace
}  // namespace orvane::knowledge_ingest::para_authorization_tests
