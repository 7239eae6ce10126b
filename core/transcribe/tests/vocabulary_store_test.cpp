// vocabulary.toml as a store: defaults, ids, merging, conflicts, missing and unreadable
// files, and how a whole-file save lands on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/core.h>

#include "orvane/base/util/file_lock.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace transcribe::vocabulary;
using orvane::test_support::TempDir;

Result<VocabularyStore> load_text(const TempDir& dir, const std::string& text) {
  orvane::test_support::write_text(dir / "vocabulary.toml", text);
  return load_at(dir / "vocabulary.toml");
}

TEST(VocabularyStore, EmptyMissingAndCommentOnlyFilesAreEmpty) {
  TempDir dir;
  EXPECT_EQ(load_at(dir / "absent" / "vocabulary.toml").value(), VocabularyStore{});
  for (const std::string text : {"", " \n\t\n", "# only a comment\n\n# another\n", "title = \"x\"\n"}) {
    auto store = load_text(dir, text);
    ASSERT_TRUE(store) << store.error().text();
    EXPECT_TRUE(store->entries.empty()) << text;
  }
}

TEST(VocabularyStore, OnlyAMissingFileCountsAsMissing) {
  TempDir dir;
  // A directory in the file's place is not "no vocabulary".
  fs::create_directory(dir / "vocabulary.toml");
  auto store = load_at(dir / "vocabulary.toml");
  ASSERT_FALSE(store);
  EXPECT_TRUE(std::holds_alternative<VocabularyError::Io>(store.error().value)) << store.error().text();
  // A path through a plain file fails the same way, and no edit writes over it.
  orvane::test_support::write_text(dir / "plain", "x");
  EXPECT_FALSE(load_at(dir / "plain" / "vocabulary.toml"));
  EXPECT_FALSE(add_term_at(dir / "plain" / "vocabulary.toml", "Kubernetes", {}));
  EXPECT_EQ(orvane::test_support::read_text(dir / "plain"), "x");
  // Not UTF-8.
  orvane::test_support::write_text(dir / "bad.toml", "[[entries]]\ncanonical = \"\xff\"\n");
  auto bad = load_at(dir / "bad.toml");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::holds_alternative<VocabularyError::Io>(bad.error().value));
}

TEST(VocabularyStore, DefaultsAndIds) {
  TempDir dir;
  struct Case {
    std::string entry;  // the keys of one [[entries]] table
    std::string id;
  };
  const Case cases[] = {
      {"canonical = \"Kubernetes\"", "term-kubernetes"},
      {"canonical = \"Kubernetes 1.29!\"", "term-kubernetes-1-29"},
      {"id = \"Term\"\ncanonical = \"Kubernetes\"", "term-kubernetes"},
      {"id = \"My Word!\"\ncanonical = \"x\"", "my-word"},
      {"id = \"  \"\ncanonical = \"x\"", "term-x"},
      {"id = \"!!\"\ncanonical = \"x\"", "term-x"},
      {"kind = \"person\"\nid = \"person\"\ncanonical = \"Ada\"", "person-ada"},
      // No slug: the FNV-1a hash of the lower-cased canonical.
      {"canonical = \"\u6771\u4eac\"", "term-" + fmt::format("{:x}", [] {
         std::uint64_t h = 0xcbf29ce484222325ull;
         for (unsigned char c : std::string("\u6771\u4eac")) h = (h ^ c) * 0x100000001b3ull;
         return h;
       }())},
  };
  for (const auto& c : cases) {
    auto store = load_text(dir, "[[entries]]\n" + c.entry + "\n");
    ASSERT_TRUE(store) << c.entry << ": " << store.error().text();
    ASSERT_EQ(store->entries.size(), 1u);
    EXPECT_EQ(store->entries[0].id, c.id) << c.entry;
  }
  auto store = load_text(dir, "[[entries]]\ncanonical = \"  Big   Data \"\n");
  ASSERT_TRUE(store);
  const auto& e = store->entries[0];
  EXPECT_EQ(e.canonical, "Big   Data");  // trimmed only
  EXPECT_EQ(e.kind, VocabularyKind::Term);
  EXPECT_EQ(e.scope, VocabularyScope::Global);
  EXPECT_EQ(e.priority, VocabularyPriority::Normal);
  EXPECT_EQ(e.source, VocabularySource::Manual);
  EXPECT_EQ(match_key(e.canonical), match_key("big data"));
}

TEST(VocabularyStore, CaseOnlyDifferencesInNonAsciiCanonicalsShareAnId) {
  TempDir dir;
  auto store = load_text(dir,
                         "[[entries]]\ncanonical = \"\u00c9t\u00e9\"\n"
                         "[[entries]]\ncanonical = \"\u00e9t\u00e9\"\nscope = \"meeting\"\n");
  ASSERT_TRUE(store) << store.error().text();
  ASSERT_EQ(store->entries.size(), 2u);  // not merged: different scopes
  EXPECT_EQ(store->entries[0].id, store->entries[1].id);
  EXPECT_TRUE(store->entries[0].id.starts_with("term-"));
}

TEST(VocabularyStore, MergesSortsAndFindsConflicts) {
  TempDir dir;
  auto merged = load_text(dir,
                          "[[entries]]\ncanonical = \"zeta\"\n"
                          "[[entries]]\ncanonical = \"GPU\"\naliases = [\"graphics card\"]\nsource = \"import\"\n"
                          "updated_at = \"2026-01-01T00:00:00+00:00\"\n"
                          "[[entries]]\ncanonical = \"gpu\"\npriority = \"high\"\nmisspellings = [\"gee pee you\"]\n"
                          "aliases = [\"Graphics Card\", \"G.P.U.\"]\nsource = \"calendar\"\n"
                          "updated_at = \"2026-02-01T00:00:00+00:00\"\n"
                          "[[entries]]\nkind = \"acronym\"\ncanonical = \"API\"\n");
  ASSERT_TRUE(merged) << merged.error().text();
  ASSERT_EQ(merged->entries.size(), 3u);
  EXPECT_EQ(merged->entries[0].canonical, "API");  // acronym < term
  const auto& gpu = merged->entries[1];
  EXPECT_EQ(gpu.canonical, "GPU");
  EXPECT_EQ(gpu.aliases, (std::vector<std::string>{"graphics card", "G.P.U."}));
  EXPECT_EQ(gpu.misspellings, (std::vector<std::string>{"gee pee you"}));
  EXPECT_EQ(gpu.priority, VocabularyPriority::High);
  EXPECT_EQ(gpu.source, VocabularySource::Calendar);
  EXPECT_EQ(gpu.updated_at, "2026-02-01T00:00:00+00:00");

  struct Case {
    std::string text;
    std::string error;  // empty: loads
  };
  const Case cases[] = {
      {"[[entries]]\ncanonical = \"Kubernetes\"\naliases = [\"kube\"]\n"
       "[[entries]]\ncanonical = \"Cube\"\nmisspellings = [\"Kube\"]\n",
       "vocabulary alias conflict for 'kube' between 'Cube' and 'Kubernetes' in term/global"},
      {"[[entries]]\ncanonical = \"Kubernetes\"\naliases = [\"kube\"]\n"
       "[[entries]]\nkind = \"person\"\ncanonical = \"Cube\"\nmisspellings = [\"Kube\"]\n",
       ""},
      {"[[entries]]\ncanonical = \"Kubernetes\"\naliases = [\"kube\"]\n"
       "[[entries]]\ncanonical = \"Cube\"\nscope = \"meeting\"\nmisspellings = [\"Kube\"]\n",
       ""},
      {"[[entries]]\ncanonical = \"a\"\n[[entries]]\ncanonical = \"  \"\n",
       "vocabulary entry 1 has an empty canonical value"},
      {"[[entries]]\nkind = \"Term\"\ncanonical = \"a\"\n", "TOML parse error: "},
      {"[[entries]]\ncanonical = 3\n", "TOML parse error: "},
  };
  for (const auto& c : cases) {
    auto store = load_text(dir, c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(store) << c.text << ": " << store.error().text();
    } else {
      ASSERT_FALSE(store) << c.text;
      EXPECT_TRUE(store.error().text().starts_with(c.error)) << store.error().text();
    }
  }
}

TEST(VocabularyStore, SaveWritesOwnerOnlyThroughAUniqueTemporary) {
  TempDir dir;
  const fs::path path = dir / "a" / "b" / "vocabulary.toml";
  // A link planted at the old fixed temporary name must not be followed.
  fs::create_directories(path.parent_path());
  orvane::test_support::write_text(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", path.parent_path() / "vocabulary.toml.tmp");

  VocabularyStore store;
  VocabularyEntry e;
  e.canonical = " GDPR ";
  e.kind = VocabularyKind::Acronym;
  e.notes = "law";
  store.entries.push_back(e);
  ASSERT_TRUE(save_at(path, store));
  EXPECT_EQ(orvane::test_support::read_text(dir / "victim"), "keep");
  EXPECT_TRUE(fs::is_symlink(path.parent_path() / "vocabulary.toml.tmp"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(orvane::test_support::read_text(path),
            "[[entries]]\nid = \"acronym-gdpr\"\nkind = \"acronym\"\ncanonical = \"GDPR\"\naliases = []\n"
            "scope = \"global\"\npriority = \"normal\"\nsource = \"manual\"\nnotes = \"law\"\n");
  auto back = load_at(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries.at(0).canonical, "GDPR");
}

TEST(VocabularyStore, AnUpdateHoldsTheLockFromLoadToSave) {
  TempDir dir;
  const fs::path path = dir / "vocabulary.toml";
  orvane::test_support::write_text(path, "[[entries]]\nkind = \"term\"\ncanonical = \"Pellum\"\n");
  bool lock_was_free = true;
  auto saved = update_at(path, [&](VocabularyStore& store) -> Result<void> {
    // Another editor waiting here is what keeps its change from being overwritten.
    lock_was_free = base::util::FileLock::take(fs::path(path) += ".lock", std::chrono::milliseconds(50)).has_value();
    VocabularyEntry added;
    added.canonical = "Quelvar";
    store.entries.push_back(added);
    return {};
  });
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_FALSE(lock_was_free);
  ASSERT_EQ(load_at(path)->entries.size(), 2u);
  EXPECT_EQ(saved->entries.size(), 2u);

  // A refused change, or one normalisation refuses, leaves the file as it was.
  const std::string before = orvane::test_support::read_text(path);
  auto refused = update_at(path, [](VocabularyStore&) -> Result<void> {
    return std::unexpected(VocabularyError::Message{"no"});
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "no");
  auto empty = update_at(path, [](VocabularyStore& store) -> Result<void> {
    store.entries.push_back(VocabularyEntry{});
    return {};
  });
  ASSERT_FALSE(empty);
  EXPECT_EQ(orvane::test_support::read_text(path), before);
}

TEST(VocabularyStore, AnEditThatChangesNothingWritesNothing) {
  TempDir dir;
  const fs::path path = dir / "vocabulary.toml";
  // Not in normalised form, with a comment: a rewrite would show.
  const std::string text = "# names\n[[entries]]\ncanonical = \" Pellum \"\nkind = \"term\"\n";
  orvane::test_support::write_text(path, text);
  auto kept = edit_at(path, [](VocabularyStore& store) -> Result<bool> { return store.entries.empty(); });
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->entries.at(0).canonical, "Pellum");
  EXPECT_EQ(orvane::test_support::read_text(path), text);
}

}  // namespace
}  // namespace orvane
