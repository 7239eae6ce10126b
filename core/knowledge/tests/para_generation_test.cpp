#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "golden.hpp"
#include "para_generation.hpp"
#include "scratch.hpp"

namespace orvane::knowledge {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

// What a fresh look at a generation directory finds: its names and member bytes.
struct Looked {
  std::set<std::string> names;
  std::string items;
  std::optional<std::string> summary;
};

Looked look_at(const fs::path& directory) {
  Looked looked;
  for (const auto& entry : fs::directory_iterator(directory)) looked.names.insert(entry.path().filename());
  looked.items = test::read(directory / "items.json");
  if (fs::exists(directory / "summary.md")) looked.summary = test::read(directory / "summary.md");
  return looked;
}

std::string matching(const ParaGenerationProof& proof, const Looked& looked) {
  auto r = proof_matches_generation(proof, looked.names, looked.items, looked.summary);
  return r ? "match" : r.error().message;
}

std::vector<SuccessorMember> members_of(std::string items, std::string summary) {
  return check_successor_byte_bound(std::move(items), std::move(summary)).value();
}

class Staging : public ::testing::Test {
 protected:
  fs::path space() const { return dir.path() / "ns"; }
  fs::path person() const { return dir.path() / "kb" / "areas" / "people" / "ann"; }
  std::expected<StagedSuccessor, KnowledgeError> stage(const std::vector<SuccessorMember>& members) {
    return stage_successor_generation(space(), person().native(), members);
  }
  orvane::test_support::TempDir dir;
};

TEST_F(Staging, StagedProofEqualsAFreshLookAndRefusesAChange) {
  const auto members = members_of("[\n  {}\n]", "# Ann\n");
  auto staged = stage(members);
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_TRUE(staged->path.filename().native().starts_with(".orvane-person-publish-"));
  EXPECT_EQ(staged->path.parent_path(), space());
  EXPECT_EQ(test::mode_of(staged->path), 0700u);
  EXPECT_EQ(test::mode_of(staged->path / "items.json"), 0600u);
  EXPECT_EQ(test::mode_of(staged->path / "summary.md"), 0600u);

  auto proof = successor_generation_proof(staged->members);
  ASSERT_TRUE(proof);
  const Looked looked = look_at(staged->path);
  auto again = generation_proof_of(looked.names, looked.items, looked.summary);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *proof);
  EXPECT_EQ(proof->entry_names, (std::vector<std::string>{"items.json", "summary.md"}));
  EXPECT_EQ(matching(*proof, looked), "match");

  const std::string mismatch = "PARA generation did not match its durable transaction proof";
  Looked changed = looked;
  changed.items[0] = '{';  // same length, other bytes
  EXPECT_EQ(matching(*proof, changed), mismatch);
  Looked extra = looked;
  extra.names.insert("notes.txt");
  EXPECT_EQ(matching(*proof, extra), mismatch);
  Looked no_summary = looked;
  no_summary.names.erase("summary.md");
  no_summary.summary.reset();
  EXPECT_EQ(matching(*proof, no_summary), mismatch);
  auto items_only = generation_proof_of(no_summary.names, no_summary.items, std::nullopt);
  ASSERT_TRUE(items_only);
  EXPECT_FALSE(items_only->summary);
  EXPECT_EQ(items_only->entry_names, std::vector<std::string>{"items.json"});
  EXPECT_EQ(matching(*items_only, no_summary), "match");
  EXPECT_EQ(matching(*items_only, looked), mismatch);

  // Order matters to equality, not to matching, which compares names as sets.
  ParaGenerationProof reversed = *proof;
  std::swap(reversed.entry_names[0], reversed.entry_names[1]);
  EXPECT_NE(reversed, *proof);
  EXPECT_EQ(matching(reversed, looked), "match");
}

TEST_F(Staging, ProofsOfBytes) {
  auto empty = file_proof_of("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len, 0u);
  EXPECT_EQ(empty->sha256[0], 0xe3);  // SHA-256 of nothing begins e3b0c442
  EXPECT_EQ(empty->sha256[1], 0xb0);
  EXPECT_TRUE(proof_matches_bytes("", *empty));
  EXPECT_FALSE(proof_matches_bytes("x", *empty));

  auto bad_name = generation_proof_of({"items.json", "\xff"}, "[]", std::nullopt);
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().message, "PARA transaction cannot encode a non-UTF-8 entry");

  const std::vector<SuccessorMember> no_items{{"summary.md", ""}};
  EXPECT_EQ(successor_generation_proof(no_items).error().message, "PARA successor proof has no items.json");
  const std::vector<SuccessorMember> no_summary{{"items.json", "[]"}};
  EXPECT_EQ(successor_generation_proof(no_summary).error().message, "PARA successor proof has no summary.md");
  EXPECT_EQ(stage(no_items).error().message, "PARA intended generation lost its items.json proof");
  EXPECT_EQ(stage(no_summary).error().message, "PARA intended generation lost its summary.md proof");
  EXPECT_FALSE(fs::exists(space()));
}

TEST(ParaItems, PrettyArrayWithinItsBounds) {
  const std::vector<nlohmann::json> items = {
      {{"id", "ann-1"}, {"fact", "Likes \"tea\"\n"}, {"status", "active"}, {"tags", nlohmann::json::array()}},
      {{"id", "ann-2"}, {"nested", {{"a", {1, 2}}}}},
  };
  expect_golden("para_items.json", encode_para_items(items).value());
  EXPECT_EQ(encode_para_items({}).value(), "[]");

  EXPECT_EQ(encode_para_items({std::string(para_items_byte_bound, 'x')}).error().message,
            "knowledge reconciliation JSON exceeded its byte bound");
  EXPECT_EQ(encode_para_items({nlohmann::json("\xff")}).error().message,
            "PARA items could not be encoded as UTF-8 JSON");
  auto deep = [](int levels) {
    nlohmann::json value = 1;
    for (int i = 0; i < levels; ++i) value = nlohmann::json::array({value});
    return value;
  };
  EXPECT_TRUE(encode_para_items({deep(31)}));
  EXPECT_EQ(encode_para_items({deep(32)}).error().message, "PARA person exceeded the reconciliation JSON depth bound");
}

TEST_F(Staging, SuccessorByteBound) {
  const std::string half(successor_byte_bound / 2, 'x');
  auto exact = check_successor_byte_bound(half, half);
  ASSERT_TRUE(exact);
  auto staged = stage(*exact);
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(fs::file_size(staged->path / "items.json") + fs::file_size(staged->path / "summary.md"),
            successor_byte_bound);

  const std::string want = "PARA successor exceeded the aggregate reconciliation byte bound";
  EXPECT_EQ(check_successor_byte_bound(half, half + "x").error().message, want);
  const std::vector<SuccessorMember> over{{"items.json", half + "x"}, {"summary.md", half}};
  EXPECT_EQ(stage(over).error().message, want);
}

TEST_F(Staging, SixtyFourPrivateGenerationsStopStaging) {
  fs::create_directories(space());
  for (int i = 0; i < 63; ++i) {
    const char* prefix = i % 3 == 0 ? ".orvane-person-publish-" : i % 3 == 1 ? ".orvane-person-capture-"
                                                                             : ".orvane-person-failed-";
    fs::create_directory(space() / fmt::format("{}{}", prefix, i));
  }
  fs::create_directory(space() / ".orvane-person-slot-v2-x");  // not a private generation
  const auto members = members_of("[]", "");
  auto staged = stage(members);
  ASSERT_TRUE(staged) << staged.error().message;  // the 64th
  const auto before = test::entries(space());
  auto refused = stage(members);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "PARA person generation recovery capacity is exhausted");
  EXPECT_EQ(test::entries(space()), before);
}

TEST_F(Staging, AMemberSwappedForAHardLinkFailsTheFinalAttestation) {
  const fs::path other = dir.path() / "other.json";
  const pfs::seam::ScopedHook hook([&](std::string_view point) {
    if (point != "knowledge.stage_members_written") return;
    for (const auto& entry : fs::directory_iterator(space())) {
      test::write(other, "[\n  {}\n]");
      fs::remove(entry.path() / "items.json");
      fs::create_hard_link(other, entry.path() / "items.json");
    }
  });
  auto staged = stage(members_of("[\n  {}\n]", "# Ann\n"));
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().message.starts_with("private PARA successor final attestation failed: "))
      << staged.error().message;
}

}  // namespace
}  // namespace orvane::knowledge
