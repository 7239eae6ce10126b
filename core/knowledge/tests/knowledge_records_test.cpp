#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "orvane/knowledge/provenance.hpp"
#include "para_journal.hpp"

namespace orvane::knowledge {
namespace {

std::string digest_json(std::size_t n, std::string_view value = "9") {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(value);
  return out + "]";
}

std::string proof(std::string_view sha = "") {
  return R"({"entry_names":["items.json"],"items":{"len":3,"sha256":)" +
         (sha.empty() ? digest_json(32) : std::string(sha)) + "}}";
}

std::string journal_with(std::string_view extra) {
  return R"({"schema":2,"target_name":"ann","capture_name":".c","old":)" + proof() +
         (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

std::string journal_failure(const std::string& text) {
  auto r = read_para_journal(text);
  return r ? "read" : r.error().message;
}

TEST(ParaJournal, RequiredKeysAloneTakeDefaults) {
  auto j = read_para_journal(journal_with(""));
  ASSERT_TRUE(j) << j.error().text();
  ParaTransactionManifest want;
  want.schema = 2;
  want.target_name = "ann";
  want.capture_name = ".c";
  want.old.entry_names = {"items.json"};
  want.old.items.len = 3;
  want.old.items.sha256.fill(9);
  EXPECT_EQ(*j, want);
  auto with_null = read_para_journal(journal_with(R"("intended":null,"journal_state":null,"prior_sequence":null)"));
  ASSERT_TRUE(with_null);
  EXPECT_EQ(*with_null, want);
}

TEST(ParaJournal, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {journal_with(R"("journal_state":"active","sequence":18446744073709551615)"), "read"},
      {journal_with(R"("journal_state":{"completed":null})"), "invalid type: map, expected a journal state string"},
      {journal_with(R"("journal_state":"Active")"),
       "unknown variant `Active`, expected one of `baseline`, `active`, `completed`"},
      {journal_with(R"("journal_state":1)"), "invalid type: integer `1`, expected a journal state string"},
      {journal_with(R"("sequence":-1)"), "invalid value: integer `-1`, expected u64"},
      {journal_with(R"("sequence":1.5)"), "invalid type: floating point `1.5`, expected u64"},
      {journal_with(R"("sequence":null)"), "invalid type: null, expected u64"},
      {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {journal_with(R"("target_name":"ann")"), "duplicate field `target_name`"},
      {journal_with(R"("x":{"a":[1,{"b":[]}]})"), "read"},
      {journal_with(R"("intended":)" + proof(digest_json(31))), "invalid length 31, expected an array of length 32"},
      {journal_with(R"("intended":)" + proof(digest_json(33))), "trailing characters"},
      {journal_with(R"("intended":)" + proof(digest_json(32, "256"))), "invalid value: integer `256`, expected u8"},
      {journal_with(R"("intended":)" + proof(R"("0a0b")")),
       "invalid type: string \"0a0b\", expected an array of length 32"},
      {journal_with(R"("intended":{"entry_names":[],"items":{"len":1,"sha256":)" + digest_json(32) +
                    R"(,"x":[{}]},"summary":null,"y":1})"),
       "read"},
      {journal_with(R"("intended":{"entry_names":[]})"), "missing field `items`"},
      {journal_with(R"("slot_directory_identity":{"scope":1,"object":2,"x":[]})"), "read"},
      {journal_with(R"("slot_items_identity":{"scope":1})"), "missing field `object`"},
      {journal_with(R"("slot_summary_identity":{"scope":-1,"object":2})"), "invalid value: integer `-1`, expected u64"},
      {journal_with(R"("baseline_parked":"true")"), "invalid type: string \"true\", expected a boolean"},
      {R"({"schema":2,"target_name":"ann","old":{}})", "missing field `entry_names`"},
      {R"({"schema":2,"target_name":"ann"})", "missing field `capture_name`"},
      {journal_with("") + "\n", "read"},
      {journal_with("") + "{}", "trailing characters"},
      {"{\"schema\":2,\"target_name\":\"\xc3\"}", "invalid unicode code point"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(journal_failure(text), want) << text;
}

TEST(ParaJournal, EncodedJournalReadsBack) {
  ParaTransactionManifest j;
  j.schema = 2;
  j.target_name = "ann";
  j.stage_name = ".stage";
  j.capture_name = ".capture";
  j.old.entry_names = {"items.json", "summary.md"};
  j.old.items = {10, {}};
  j.old.summary = ParaFileProof{4, {}};
  j.old.summary->sha256[31] = 255;
  j.intended = j.old;
  j.slot_directory_identity = QmdObjectIdentity{66306, 18446744073709551615u};
  j.sequence = 7;
  j.journal_state = JournalState::Completed;
  j.baseline_parked = true;
  j.prior_sequence = 6;
  const std::string text = encode_para_journal(j).value();
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": 2,\n  \"target_name\": \"ann\",\n  \"stage_name\": \".stage\",\n"))
      << text;
  auto back = read_para_journal(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, j);
}

TEST(MirrorMarker, ReaderCases) {
  const std::string four = R"("schema":2,"source":"configured-meeting-corpus","policy":"p","sources":{"b.md":"r2","a.md":"r1","b.md":"r3"})";
  auto marker = read_mirror_marker("{" + four + "}");
  ASSERT_TRUE(marker) << marker.error().text();
  EXPECT_EQ(marker->sources, (std::map<std::string, std::string>{{"a.md", "r1"}, {"b.md", "r3"}}));
  auto fifth = read_mirror_marker("{" + four + R"(,"extra":1})");
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().message, "unknown field `extra`, expected one of `schema`, `source`, `policy`, `sources`");
  EXPECT_EQ(read_mirror_marker(R"({"schema":2,"source":"s","policy":"p"})").error().message,
            "missing field `sources`");
  EXPECT_EQ(read_mirror_marker(R"({"schema":2,"source":"s","policy":"p","sources":{"a":1}})").error().message,
            "invalid type: integer `1`, expected a string");
}

TEST(OwnedTarget, ReadsOpenAndIsCheckedByTheOwner) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"schema":1,"target":"pellum-meetings","x":[1]})", "pellum-meetings"},
      {R"({"schema":1,"target":"-meetings"})", "QMD ownership marker was malformed"},
      {R"({"schema":1,"target":"a/b"})", "QMD ownership marker was malformed"},
      {R"({"schema":1,"target":""})", "QMD ownership marker was malformed"},
      {R"({"schema":1,"target":")" + std::string(65, 'a') + "\"}", "QMD ownership marker was malformed"},
      {R"({"schema":1,"target":")" + std::string(64, 'a') + "\"}", std::string(64, 'a')},
      {R"({"schema":2,"target":"m"})", "QMD ownership marker was malformed"},
      {R"({"schema":1})", "QMD ownership marker was malformed"},
  };
  for (const auto& [text, want] : cases) {
    auto r = owned_target_from_text(text);
    EXPECT_EQ(r ? r->target : r.error().text(), want) << text;
  }
  // The record itself reads a bad name; only the owner refuses it.
  EXPECT_TRUE(read_owned_target(R"({"schema":1,"target":"-meetings"})"));
}

TEST(ProvenanceManifest, ReaderCases) {
  auto bare = read_provenance(R"({"schema":4,"sources":{},"x":{"y":[]}})");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_TRUE(bare->records.empty());
  EXPECT_TRUE(bare->managed_logs.empty());

  auto sets = read_provenance(R"({"schema":4,"sources":{"k":"r"},"records":{"p":[],"q":["b","a","b"]},"managed_logs":["l","m","l"]})");
  ASSERT_TRUE(sets) << sets.error().text();
  EXPECT_EQ(sets->records.at("p"), std::set<std::string>{});
  EXPECT_EQ(sets->records.at("q"), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(sets->managed_logs, (std::set<std::string>{"l", "m"}));

  EXPECT_EQ(read_provenance(R"({"schema":4})").error().message, "missing field `sources`");
  EXPECT_EQ(read_provenance(R"({"schema":4,"sources":{},"managed_logs":"l"})").error().message,
            "invalid type: string \"l\", expected a sequence");
  EXPECT_EQ(read_provenance(R"({"schema":4,"sources":{},"sources":{}})").error().message, "duplicate field `sources`");

  KnowledgeProvenanceManifest m{4, {{"k", "r"}}, {{"p", {"a", "b"}}}, {"log.md"}};
  auto back = read_provenance(provenance_manifest_text(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(ProvenanceManifest, EarlierFormIsTakenOver) {
  KnowledgeProvenanceManifest empty{4, {}, {}, {}};
  KnowledgeProvenanceManifest ab{4, {}, {{"r", {"a", "b"}}}, {}};
  const std::pair<std::string, std::optional<KnowledgeProvenanceManifest>> cases[] = {
      {R"({"schema":3,"sources":{}})", empty},
      {R"({"schema":3,"sources":{"k":1},"records":{"r":["b","a","a"]}})", ab},
      {R"([3,{"k":1},{"r":["b","a"]}])", ab},
      {R"([3,{}])", empty},
      {R"({"schema":3,"sources":{},"managed_logs":[]})", std::nullopt},
      {R"({"schema":2,"sources":{}})", std::nullopt},
      {R"({"schema":3,"sources":{"k":-1}})", std::nullopt},
      {R"({"schema":3,"sources":{"k":1.5}})", std::nullopt},
      // A current manifest with schema 3 is tried as the earlier form, whose sources are counters.
      {R"({"schema":3,"sources":{"k":"r"}})", std::nullopt},
      {R"({"schema":4,"sources":{"k":"r"}})", KnowledgeProvenanceManifest{4, {{"k", "r"}}, {}, {}}},
      {"not json", std::nullopt},
      // Bytes that are not UTF-8, even in a member the reader skips, are not a manifest.
      {"{\"schema\":4,\"sources\":{},\"x\":[\"log.\x93\x9f\"]}", std::nullopt},
      {"{\"schema\":3,\"sources\":{},\"x\xff\":1}", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_provenance_manifest(text), want) << text;

  EXPECT_EQ(read_legacy_provenance(R"({"schema":3,"sources":{},"managed_logs":[]})").error().message,
            "unknown field `managed_logs`, expected one of `schema`, `sources`, `records`");
  EXPECT_EQ(read_legacy_provenance("[3]").error().message,
            "invalid length 1, expected struct LegacyKnowledgeProvenanceManifestV3 with 3 elements");
  EXPECT_EQ(read_legacy_provenance(R"({"sources":{}})").error().message, "missing field `schema`");
}

}  // namespace
}  // namespace orvane::knowledge
