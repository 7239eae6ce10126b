#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "golden.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

// Named apart: the folder's test files compile a few to a unit.
namespace orvane::knowledge::provenance_file_tests {
namespace {

namespace fs = std::filesystem;
using storage::policy_fs::BoundRecoveryDirectory;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file of `size` bytes: `head`, then spaces. JSON reads the spaces as nothing.
void write_padded(const fs::path& path, std::string_view head, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  const std::string spaces(1u << 20, ' ');
  for (std::uint64_t left = size - head.size(); left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, spaces.size());
    out.write(spaces.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Names in `dir` that begin with `prefix`.
std::vector<fs::path> entries_starting(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
  return out;
}

KnowledgeProvenanceManifest standup() {
  return {4,
          {{"v2:2024/standup", "sha256:" + std::string(64, 'a')}},
          {{"v2:2024/standup", {"wiki:" + std::string(64, 'b'), "log:" + std::string(64, 'c')}}},
          {"log.md"}};
}

class ProvenanceStore : public ::testing::Test {
 protected:
  ProvenanceStore() {
    fs::create_directories(knowledge);
    auto bound = BoundRecoveryDirectory::prepare_owner_private(dir.path() / "store");
    EXPECT_TRUE(bound) << bound.error().text();
    store.emplace(std::move(*bound));
  }
  KnowledgeProvenanceRead read_back() const { return read_provenance_manifest(*store); }
  std::string publish(const KnowledgeProvenanceManifest& manifest = standup()) const {
    auto r = publish_provenance_manifest(*store, knowledge, manifest);
    return r ? "published" : r.error().message;
  }

  test_support::TempDir dir;
  fs::path knowledge = dir.path() / "knowledge";
  fs::path manifest_path = dir.path() / "store" / "knowledge-provenance-v4.json";
  fs::path temp_path = dir.path() / "store" / ".knowledge-provenance-v4.tmp";
  std::optional<BoundRecoveryDirectory> store;
};

TEST(ProvenanceText, TheManifestIsItsFifteenLinePrettyForm) {
  const std::string text = provenance_manifest_text(standup());
  expect_golden("provenance_manifest.json", text);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);  // 15 lines, none after the last brace
  EXPECT_EQ(provenance_manifest_text(standup()), text);
  EXPECT_EQ(provenance_manifest_text({4, {}, {}, {}}),
            "{\n  \"schema\": 4,\n  \"sources\": {},\n  \"records\": {},\n  \"managed_logs\": []\n}");
}

TEST(ProvenanceText, SourceRevisionDigestsTheTagAZeroByteAndTheBytes) {
  for (const std::string& bytes : {std::string(), std::string("---\ntitle: Plan\n---\n"), std::string("a\0b", 3)}) {
    std::string input = std::string("orvane-source-revision") + '\0' + bytes;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    std::string want = "sha256:";
    for (unsigned char b : digest) want += fmt::format("{:02x}", b);
    EXPECT_EQ(source_revision(bytes), want);
  }
}

TEST(ProvenanceText, OnlyAMarkdownLogInsideTheFolderIsManaged) {
  struct Case {
    std::string folder, adapter, log_file;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/k", "wiki", "log.md", "log.md"},
      {"/k/", "obsidian", "log.md", "log.md"},
      {"/k", "PARA", "log.md", "memory/log.md"},
      {"/k", "wiki", "journal/ingest.md", "journal/ingest.md"},
      {"/k", "wiki", "log.txt", std::nullopt},
      {"/k", "wiki", "log.MD", std::nullopt},
      {"/k", "wiki", ".md", std::nullopt},
      {"/k", "wiki", "../log.md", std::nullopt},
      {"/k", "wiki", "/elsewhere/log.md", std::nullopt},
      {"/k", "wiki", "./log.md", std::nullopt},
      {"/k", "wiki", "journal\\log.md", std::nullopt},  // one name on Linux, never "journal/log.md"
      {"/k", "wiki", "log\xff.md", std::nullopt},
  };
  for (const auto& c : cases) {
    config::KnowledgeConfig knowledge;
    knowledge.path = c.folder;
    knowledge.adapter = c.adapter;
    knowledge.log_file = c.log_file;
    EXPECT_EQ(log_relative_path(knowledge), c.want) << c.folder << " " << c.log_file;
  }
}

TEST_F(ProvenanceStore, WhatReadsAsTrusted) {
  const std::string good = provenance_manifest_text(standup());
  const KnowledgeProvenanceRead trusted_standup{standup(), true};
  const KnowledgeProvenanceRead untrusted{{}, false};
  struct Case {
    std::string what;
    std::function<void()> make;
    KnowledgeProvenanceRead want;
  };
  const Case cases[] = {
      {"absent", [] {}, {{}, true}},
      {"valid", [&] { write(manifest_path, good); }, trusted_standup},
      {"a link to a valid file",
       [&] {
         write(dir.path() / "elsewhere.json", good);
         fs::create_symlink(dir.path() / "elsewhere.json", manifest_path);
       },
       untrusted},
      {"a directory", [&] { fs::create_directory(manifest_path); }, untrusted},
      {"schema 5", [&] { write(manifest_path, R"({"schema":5,"sources":{}})"); }, untrusted},
      {"not JSON", [&] { write(manifest_path, "{\"schema\": 4, \"sources\": {"); }, untrusted},
      {"not UTF-8", [&] { write(manifest_path, "{\"schema\":4,\"sources\":{\"v2:\xff\":\"r\"}}"); }, untrusted},
      {"a duplicated key", [&] { write(manifest_path, R"({"schema":4,"sources":{},"sources":{}})"); }, untrusted},
      {"schema 3",
       [&] { write(manifest_path, R"({"schema":3,"sources":{"v2:a":7},"records":{"v2:a":["log:x"]}})"); },
       {{4, {}, {{"v2:a", {"log:x"}}}, {}}, true}},
  };
  for (const auto& c : cases) {
    fs::remove_all(manifest_path);
    c.make();
    EXPECT_EQ(read_back(), c.want) << c.what;
  }
}

TEST_F(ProvenanceStore, TheBoundIsReadAndOneByteMoreIsNot) {
  const std::string head = provenance_manifest_text(standup());
  write_padded(manifest_path, head, provenance_manifest_budget);
  EXPECT_EQ(read_back(), (KnowledgeProvenanceRead{standup(), true}));
  write_padded(manifest_path, head, provenance_manifest_budget + 1);
  EXPECT_EQ(read_back(), (KnowledgeProvenanceRead{{}, false}));
}

TEST_F(ProvenanceStore, AFileChangedBetweenTheTwoReadsIsNotTrusted) {
  const std::string good = provenance_manifest_text(standup());
  const std::pair<std::string, std::function<void()>> changes[] = {
      {"grown", [&] { std::ofstream(manifest_path, std::ios::app) << ' '; }},
      {"one byte rewritten in place",
       [&] {
         std::fstream file(manifest_path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(good.find("aaaa")));
         file << 'b';
       }},
      {"replaced under its name",
       [&] {
         write(dir.path() / "store" / "swap", good);
         fs::rename(dir.path() / "store" / "swap", manifest_path);
       }},
  };
  for (const auto& [what, change] : changes) {
    write(manifest_path, good);
    ProvenanceSeam::ScopedHook hook([&](std::string_view point) {
      if (point == "between reads") change();
    });
    EXPECT_FALSE(read_back().trusted) << what;
  }
}

TEST_F(ProvenanceStore, PublishingWritesThePrettyBytesPrivatelyAndReadsBack) {
  ASSERT_EQ(publish(), "published");
  EXPECT_EQ(read(manifest_path), provenance_manifest_text(standup()));
  EXPECT_EQ(mode_of(manifest_path), 0600u);
  EXPECT_FALSE(fs::exists(temp_path));
  EXPECT_EQ(read_back(), (KnowledgeProvenanceRead{standup(), true}));

  // A schema-3 file is written back as schema 4 with what it kept.
  write(manifest_path, R"({"schema":3,"sources":{"v2:a":7},"records":{"v2:a":["log:x"]}})");
  ASSERT_EQ(publish(read_back().manifest), "published");
  EXPECT_EQ(read(manifest_path), provenance_manifest_text({4, {}, {{"v2:a", {"log:x"}}}, {}}));
  EXPECT_TRUE(entries_starting(dir.path() / "store", "knowledge-provenance-v4.json.broken-").empty());
}

TEST_F(ProvenanceStore, ALeftoverTempIsReusedUnlessOverTheBound) {
  for (const std::string& leftover : {std::string(), std::string("{\"schema\": 4, \"sour"), std::string(5000, 'x')}) {
    write(temp_path, leftover);
    ASSERT_EQ(publish(), "published") << leftover.size();
    EXPECT_EQ(read(manifest_path), provenance_manifest_text(standup()));
  }

  write(manifest_path, "previous");
  { std::ofstream(temp_path, std::ios::binary); }
  ASSERT_EQ(::truncate(temp_path.c_str(), static_cast<off_t>(provenance_manifest_budget + 1)), 0);
  EXPECT_EQ(publish(), "private provenance temp exceeds its fixed byte budget");
  EXPECT_EQ(read(manifest_path), "previous");
  ASSERT_EQ(::truncate(temp_path.c_str(), static_cast<off_t>(provenance_manifest_budget)), 0);
  EXPECT_EQ(publish(), "published");
}

TEST_F(ProvenanceStore, AnUntrustedManifestIsSetAsideBeforeItIsReplaced) {
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"unparsable", [&] { write(manifest_path, "{ torn"); }},
      {"schema 5", [&] { write(manifest_path, R"({"schema":5,"sources":{}})"); }},
      {"a directory",
       [&] {
         fs::create_directory(manifest_path);
         write(manifest_path / "inside", "kept");
       }},
      {"a link",
       [&] {
         write(dir.path() / "target.json", "target");
         fs::create_symlink(dir.path() / "target.json", manifest_path);
       }},
  };
  for (const auto& [what, make] : cases) {
    for (const auto& old : entries_starting(dir.path() / "store", "knowledge-provenance-v4.json.broken-"))
      fs::remove_all(old);
    fs::remove_all(manifest_path);
    make();
    const fs::file_status before = fs::symlink_status(manifest_path);
    ASSERT_EQ(publish(), "published") << what;
    EXPECT_EQ(read(manifest_path), provenance_manifest_text(standup())) << what;
    const auto kept = entries_starting(dir.path() / "store", "knowledge-provenance-v4.json.broken-");
    ASSERT_EQ(kept.size(), 1u) << what;
    EXPECT_EQ(fs::symlink_status(kept[0]).type(), before.type()) << what;
  }
  EXPECT_EQ(read(dir.path() / "target.json"), "target");
}

TEST_F(ProvenanceStore, ACrashBeforeTheRenameLeavesThePreviousManifest) {
  ASSERT_EQ(publish({4, {{"v2:old", "sha256:0"}}, {}, {}}), "published");
  const std::string previous = read(manifest_path);
  test_support::ForkedChild child([&] {
    ProvenanceSeam::ScopedHook hook([](std::string_view point) {
      if (point == "before rename") ::_exit(9);
    });
    (void)publish();
    return 0;
  });
  ASSERT_EQ(child.wait(), 9);
  EXPECT_EQ(read(manifest_path), previous);
  EXPECT_EQ(read_back().manifest.sources.count("v2:old"), 1u);
  EXPECT_EQ(read(temp_path), provenance_manifest_text(standup()));  // never read as the manifest
  ASSERT_EQ(publish(), "published");
  EXPECT_EQ(read_back(), (KnowledgeProvenanceRead{standup(), true}));
}

TEST_F(ProvenanceStore, TheRenameFollowsTheSyncedFileAndPrecedesTheStoreSync) {
  write(manifest_path, provenance_manifest_text({4, {}, {}, {}}));
  const std::string bytes = provenance_manifest_text(standup());
  std::vector<std::string> log;
  ProvenanceSeam::ScopedHook hook([&](std::string_view point) {
    log.emplace_back(point);
    if (point == "temp synced") {
      EXPECT_EQ(read(temp_path), bytes);
      EXPECT_NE(read(manifest_path), bytes);
    }
    if (point == "renamed") {
      EXPECT_EQ(read(manifest_path), bytes);
      EXPECT_FALSE(fs::exists(temp_path));
    }
  });
  ASSERT_EQ(publish(), "published");
  EXPECT_EQ(log,
            (std::vector<std::string>{"temp synced", "between reads", "before rename", "renamed", "store synced"}));
}

TEST_F(ProvenanceStore, ANameSwappedDuringPublicationIsReported) {
  const fs::path stranger = dir.path() / "store" / "stranger";
  const auto swap_in = [&](const fs::path& name) {
    write(stranger, "someone else's");
    fs::rename(stranger, name);
  };
  struct Case {
    std::string point;
    fs::path name;
    std::string want;
  };
  const Case cases[] = {
      {"temp synced", temp_path, "private provenance namespace changed during publication"},
      {"renamed", manifest_path, "private provenance namespace changed after publication"},
  };
  for (const auto& c : cases) {
    write(manifest_path, provenance_manifest_text({4, {}, {}, {}}));
    const std::string before = read(manifest_path);
    {
      ProvenanceSeam::ScopedHook hook([&](std::string_view point) {
        if (point == c.point) swap_in(c.name);
      });
      EXPECT_EQ(publish(), c.want) << c.point;
    }
    if (c.point == "temp synced") {
      EXPECT_EQ(read(manifest_path), before);  // the previous manifest stands
    }
    fs::remove(temp_path);
  }
}

TEST_F(ProvenanceStore, TheLegacyPublicManifestIsKeptPrivatelyAndRemoved) {
  const fs::path legacy = knowledge / ".orvane-provenance-v2.json";
  const fs::path store_dir = dir.path() / "store";
  const auto records = [&] { return entries_starting(store_dir, "preserved-"); };

  write(legacy, R"({"schema":2,"sources":{"standup":"x"}})");
  ASSERT_EQ(publish(), "published");
  EXPECT_FALSE(fs::exists(fs::symlink_status(legacy)));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(read(records()[0]), R"({"schema":2,"sources":{"standup":"x"}})");
  EXPECT_EQ(mode_of(records()[0]), 0600u);
  EXPECT_TRUE(records()[0].filename().string().ends_with(".bin"));

  // A link goes, its target stays, and the record says where it pointed.
  write(dir.path() / "pointed-at.json", "not ours");
  fs::create_symlink(dir.path() / "pointed-at.json", legacy);
  ASSERT_EQ(publish(), "published");
  EXPECT_FALSE(fs::exists(fs::symlink_status(legacy)));
  EXPECT_EQ(read(dir.path() / "pointed-at.json"), "not ours");
  ASSERT_EQ(records().size(), 2u);
  const std::string link_record = "ORVANE-PRESERVED-SYMLINK\n" + (dir.path() / "pointed-at.json").string();
  EXPECT_TRUE(read(records()[0]) == link_record || read(records()[1]) == link_record);

  // A knowledge folder reached through a link is still searched.
  fs::create_directory_symlink(knowledge, dir.path() / "linked-knowledge");
  write(legacy, "third");
  ASSERT_TRUE(publish_provenance_manifest(*store, dir.path() / "linked-knowledge", standup()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(legacy)));
  EXPECT_EQ(records().size(), 3u);

  // No knowledge folder at all: nothing to retire.
  EXPECT_EQ(publish_provenance_manifest(*store, dir.path() / "not-made", standup()).has_value(), true);
}

TEST_F(ProvenanceStore, ALegacyManifestThatCannotBeRetiredStopsThePublication) {
  const fs::path legacy = knowledge / ".orvane-provenance-v2.json";
  fs::create_directory(legacy);
  EXPECT_EQ(publish(), "legacy public provenance manifest is not a regular file");
  EXPECT_FALSE(fs::exists(manifest_path));
  fs::remove(legacy);

  write(legacy, "legacy");
  fs::create_hard_link(legacy, dir.path() / "second-name");
  EXPECT_EQ(publish(), "knowledge object has multiple links; refusing destructive mutation");
  EXPECT_EQ(read(legacy), "legacy");
  fs::remove(dir.path() / "second-name");

  // Written to after it was kept: the new bytes were never preserved, so it stays.
  {
    ProvenanceSeam::ScopedHook hook([&](std::string_view point) {
      if (point == "legacy preserved") std::ofstream(legacy, std::ios::app) << " and more";
    });
    EXPECT_EQ(publish(), "knowledge object changed after preservation; refusing mutation");
  }
  EXPECT_EQ(read(legacy), "legacy and more");
  EXPECT_FALSE(fs::exists(manifest_path));
  EXPECT_EQ(entries_starting(dir.path() / "store", "preserved-").size(), 1u);
  ASSERT_EQ(publish(), "published");
  EXPECT_FALSE(fs::exists(legacy));
}

}  // namespace
}  // namespace orvane::knowledge::provenance_file_tests
