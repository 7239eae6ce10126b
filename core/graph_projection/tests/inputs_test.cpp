// Capture and verification of a projection's inputs on real folders, real inotify and a
// second process holding the corpus's projection lock.
#include "orvane/graph_projection/inputs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "orvane/graph/overlays.hpp"
#include "orvane/graph_projection/projection_seam.hpp"
#include "orvane/graph_projection/rebuild.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace inputs_test {

namespace fs = std::filesystem;
using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;
using orvane::test_support::read_text;
using orvane::test_support::write_text;
using seam = orvane::graph_projection::projection_seam;

std::string note_text(const std::string& title, const std::string& extra = "") {
  return "---\ntitle: " + title + "\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\n" + extra + "---\nbody\n";
}

std::string excerpt_of(const std::string& text) {
  return *rebuild_excerpt(text, ProjectionDeadline::after(std::chrono::minutes(1)));
}

template <class T>
std::string failure(const std::expected<T, GraphError>& result) {
  return result ? std::string("ok") : result.error().text();
}

class Inputs : public ::testing::Test {
 public:  // the cases' actions reach the folders
  TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path corpus = base / "meetings";
  fs::path home = base / "home";
  ScopedEnv orvane_home{"ORVANE_HOME", home.string()};

  void SetUp() override {
    fs::create_directories(corpus / "2025");
    fs::create_directories(home);
  }
  fs::path note(const std::string& relative, const std::string& text) {
    const fs::path path = corpus / relative;
    fs::create_directories(path.parent_path());
    write_text(path, text);
    return path;
  }
  CapturedProjectionInputs capture_ok() {
    auto captured = capture_projection_inputs(corpus);
    EXPECT_TRUE(captured) << failure(captured);
    return captured ? std::move(*captured) : CapturedProjectionInputs{};
  }
  // The notes' own paths, relative to the corpus.
  static std::set<std::string> captured_names(const CapturedProjectionInputs& inputs) {
    std::set<std::string> names;
    for (const auto& [_, path] : inputs.identifier_map) names.insert(path.lexically_relative(inputs.corpus_root));
    return names;
  }
};

TEST_F(Inputs, OnlyEligibleNotesAreCapturedUnderSyntheticIdentifiers) {
  note("2025/a.md", note_text("A"));
  note("2025/a.b.md", note_text("AB"));
  note("b.md", note_text("B"));
  note("secret.md", note_text("S", "sensitivity: restricted\n"));
  note("upper.MD", note_text("U"));
  note(".md", note_text("D"));
  note("archive/old.md", note_text("O"));
  note("plain.md", "no front matter\n");
  note("broken.md", "---\ntitle: [unclosed\n---\n");
  note("audio.wav", "RIFF");

  auto inputs = capture_ok();
  EXPECT_EQ(captured_names(inputs), (std::set<std::string>{"2025/a.md", "2025/a.b.md", "b.md"}));
  ASSERT_EQ(inputs.sources.size(), 3u);
  const std::string first = inputs.sources[0].path.native();
  const std::string token = first.substr(source_identifier_prefix.size(), 32);
  for (std::size_t i = 0; i < inputs.sources.size(); ++i) {
    const std::string id = inputs.sources[i].path.native();
    EXPECT_EQ(id, std::string(source_identifier_prefix) + token + "/0000000" + std::to_string(i) + ".md");
    const fs::path own = inputs.identifier_map.at(id);
    // What the rebuild reads of the note, with the digest of its whole text.
    EXPECT_TRUE(inputs.sources[i].excerpt);
    EXPECT_EQ(inputs.sources[i].content, excerpt_of(read_text(own)));
    EXPECT_EQ(inputs.sources[i].content_sha256, *orvane::storage::policy_fs::sha256_of(read_text(own)));
  }
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(inputs.corpus_root, corpus);
  EXPECT_EQ(inputs.passes.count, 2u);
  ASSERT_TRUE(verify_inputs_unchanged(std::move(inputs)));

  // A fresh token for every capture.
  auto again = capture_ok();
  EXPECT_NE(again.sources[0].path.native().substr(0, first.size() - 12), first.substr(0, first.size() - 12));
}

TEST_F(Inputs, AnEmptyCorpusHasTheRevisionOfTheTagAlone) {
  auto inputs = capture_ok();
  EXPECT_TRUE(inputs.sources.empty());
  // SHA-256 of "orvane.graph.corpus-revision.v1" and one zero byte.
  EXPECT_EQ(inputs.corpus_revision, "df5559c8bb7122bfe036fb3e75eb16d29d4401076213a77818c0bdc9e3e71cca");
}

TEST_F(Inputs, TheRevisionSortsPathsAndRefusesNonUtf8) {
  CorpusRevisionRecord a{"/m/a/z.md", {}}, b{"/m/a.md", {}};
  b.content_sha256[0] = 1;
  // Component by component "/m/a" comes before "/m/a.md", though "a.md" < "a/" as bytes.
  EXPECT_EQ(*corpus_revision_digest({a, b}), *corpus_revision_digest({b, a}));
  EXPECT_EQ(failure(corpus_revision_digest({{"/m/\xff.md", {}}})), "IO error: policy graph sources reject non-UTF-8 paths");
}

// The revision's records go in the order paths compare component by component, though
// they are kept as bytes: "/" sorts below every other byte, and a path that is not
// plain (relative, doubled or trailing separators) is compared as a path.
TEST_F(Inputs, TheRevisionOrdersRecordsAsPathsCompare) {
  std::vector<std::string> paths = {"/m/a.md",  "/m/a/z.md", "/m/a-b.md", "/m/a",    "/m/a b/c.md", "/m/ab.md",
                                    "/m/a/",    "/m//b.md",  "m/a.md",    "/m/\x7f", "/m/é.md",     "/"};
  std::vector<CorpusRevisionRecord> records;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    records.push_back({paths[i], {}});
    records.back().content_sha256[0] = static_cast<std::uint8_t>(i);
  }
  std::vector<CorpusRevisionRecord> ordered = records;
  std::ranges::stable_sort(ordered, [](const CorpusRevisionRecord& a, const CorpusRevisionRecord& b) {
    return fs::path(a.path).compare(fs::path(b.path)) < 0;
  });
  std::string hashed = std::string("orvane.graph.corpus-revision.v1") + '\0';
  for (const CorpusRevisionRecord& r : ordered) {
    for (std::uint64_t n = r.path.size(), i = 0; i < 8; ++i, n >>= 8) hashed += static_cast<char>(n & 0xff);
    hashed += r.path;
    hashed.append(reinterpret_cast<const char*>(r.content_sha256.data()), r.content_sha256.size());
  }
  std::string want;
  for (std::uint8_t byte : *orvane::storage::policy_fs::sha256_of(hashed)) want += fmt::format("{:02x}", byte);
  EXPECT_EQ(*corpus_revision_digest(records), want);
  std::ranges::reverse(records);
  EXPECT_EQ(*corpus_revision_digest(records), want);
}

TEST_F(Inputs, ConfirmedSpeakersGoWithTheContentTheyWereMadeOn) {
  const fs::path a = note("a.md", note_text("A"));
  note("b.md", note_text("B"));
  ASSERT_TRUE(graph::overlays::write_speaker_confirmation_at(home / "overlays.db", a, "SPEAKER_1", "Ana", std::nullopt,
                                                      std::nullopt));
  auto inputs = capture_ok();
  for (const CapturedSource& source : inputs.sources) {
    const bool is_a = inputs.identifier_map.at(source.path.native()) == a;
    EXPECT_EQ(source.speaker_corrections.size(), is_a ? 1u : 0u);
    if (is_a) {
      EXPECT_EQ(source.speaker_corrections[0], (std::pair<std::string, std::string>{"SPEAKER_1", "Ana"}));
    }
  }
  // Reading the store again does not count as a change to it.
  EXPECT_EQ(failure(verify_inputs_unchanged(std::move(inputs))), "ok");
}

// What happens between capture and verification decides whether the answer is published.
TEST_F(Inputs, VerificationWithholdsTheAnswerWhenAnythingMoved) {
  struct Case {
    const char* what;
    std::function<void(Inputs&)> act;
    std::string error;  // empty: published
  };
  const Case cases[] = {
      {"nothing", [](Inputs&) {}, ""},
      {"a note read and its folder chmodded",
       [](Inputs& t) {
         (void)read_text(t.corpus / "2025/a.md");
         fs::permissions(t.corpus / "2025", fs::perms::owner_all);
       },
       ""},
      {"a note written and restored",
       [](Inputs& t) {
         const std::string was = read_text(t.corpus / "2025/a.md");
         write_text(t.corpus / "2025/a.md", "changed");
         write_text(t.corpus / "2025/a.md", was);
       },
       "graph corpus or corrections changed during one ordered snapshot"},
      {"a note made restricted",
       [](Inputs& t) { write_text(t.corpus / "2025/a.md", note_text("A", "sensitivity: restricted\n")); },
       "graph sources or corrections changed before publication"},
      {"a comment added to the vocabulary", [](Inputs& t) { write_text(t.home / "vocabulary.toml", "# hi\n"); },
       "graph sources or corrections changed before publication"},
      {"a pid file written into the correction home",
       [](Inputs& t) { write_text(t.home / "recording.pid", "4242\n"); }, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(corpus);
    fs::remove_all(home);
    SetUp();
    note("2025/a.md", note_text("A"));
    auto inputs = capture_ok();
    c.act(*this);
    auto verified = verify_inputs_unchanged(std::move(inputs));
    EXPECT_EQ(failure(verified), c.error.empty() ? "ok" : "IO error: " + c.error) << c.what;
  }
}

// The verification's traversal takes a note found with its captured bytes as eligible
// without parsing it; a note whose bytes changed is judged afresh.
TEST_F(Inputs, ARevisionWithTheCapturedRecordsEqualsOneWithout) {
  note("2025/a.md", note_text("A"));
  note("b.md", note_text("B"));
  note("secret.md", note_text("S", "sensitivity: restricted\n"));
  note("broken.md", "---\ntitle: [unclosed\n---\n");
  auto inputs = capture_ok();
  ASSERT_EQ(inputs.captured_records.size(), 2u);
  EXPECT_EQ(inputs.captured_records[0].path, corpus / "2025/a.md");
  EXPECT_EQ(inputs.captured_records[1].path, corpus / "b.md");
  const auto revision = [&](std::span<const CorpusRevisionRecord> known) {
    ProjectionBudget budget;
    auto traversed = traverse_corpus_revision(corpus, orvane::note::markdown::ActiveCorpusBudget::standard(), budget,
                                              ProjectionDeadline::after(std::chrono::seconds(120)), known);
    EXPECT_TRUE(traversed) << failure(traversed);
    return traversed ? *traversed : std::string();
  };
  EXPECT_EQ(revision(inputs.captured_records), inputs.corpus_revision);
  EXPECT_EQ(revision({}), inputs.corpus_revision);

  write_text(corpus / "b.md", note_text("B", "sensitivity: restricted\n"));
  const std::string without_b = revision({});
  EXPECT_NE(without_b, inputs.corpus_revision);
  EXPECT_EQ(revision(inputs.captured_records), without_b);
}

TEST_F(Inputs, TwoChangedAttemptsThenSuccess) {
  const fs::path a = note("a.md", note_text("A"));
  int reached = 0;
  seam::ScopedHook hook([&](std::string_view point) {
    if (point == "graph.capture.before_last_check" && reached++ < 2) write_text(a, note_text("A" + std::to_string(reached)));
  });
  auto inputs = capture_ok();
  EXPECT_EQ(reached, 3);
  EXPECT_EQ(inputs.passes.count, 6u);  // the budget totals include every attempt
  ASSERT_EQ(inputs.sources.size(), 1u);
  EXPECT_EQ(inputs.sources[0].content, excerpt_of(note_text("A2")));
  EXPECT_EQ(inputs.sources[0].content_sha256, *orvane::storage::policy_fs::sha256_of(note_text("A2")));
}

TEST_F(Inputs, ThreeChangedAttemptsFail) {
  const fs::path a = note("a.md", note_text("A"));
  int reached = 0;
  seam::ScopedHook hook([&](std::string_view point) {
    if (point == "graph.capture.before_last_check") write_text(a, note_text("A" + std::to_string(++reached)));
  });
  EXPECT_EQ(failure(capture_projection_inputs(corpus)), "IO error: graph sources or corrections changed during capture");
  EXPECT_EQ(reached, 3);
}

TEST_F(Inputs, RefusedCaptures) {
  EXPECT_EQ(failure(capture_projection_inputs(base / "absent")),
            "meetings directory does not exist: " + (base / "absent").string());

  // A link under a note's name is left out and named, as every reader does; the rest of
  // the library is captured.
  note("a.md", note_text("A"));
  fs::create_symlink(corpus / "a.md", corpus / "2025/link.md");
  EXPECT_EQ(failure(capture_projection_inputs(corpus)), "ok");
  fs::remove(corpus / "2025/link.md");

  write_text(home / "vocabulary.toml", "[[entries]\n");
  EXPECT_EQ(failure(capture_projection_inputs(corpus)), "IO error: vocabulary correction store is invalid");
  fs::remove(home / "vocabulary.toml");

  // The root reached through a link is the user's choice: it is resolved first.
  fs::create_directory_symlink(corpus, base / "alias");
  auto through_alias = capture_projection_inputs(base / "alias");
  ASSERT_TRUE(through_alias) << failure(through_alias);
  EXPECT_EQ(through_alias->corpus_root, corpus);
}

TEST_F(Inputs, OneProjectionPerProcessAndPerCorpus) {
  note("a.md", note_text("A"));
  {
    auto first = capture_ok();
    EXPECT_EQ(failure(capture_projection_inputs(corpus)), "IO error: another bounded graph projection is already active");
  }
  EXPECT_TRUE(capture_projection_inputs(corpus));  // released with the first

  orvane::test_support::Signal locked, done;
  orvane::test_support::ForkedChild child([&] {
    auto lease = orvane::storage::policy_fs::acquire_private_projection_lock(corpus, false);
    if (!lease) return 1;
    locked.raise();
    done.wait();
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  EXPECT_EQ(failure(capture_projection_inputs(corpus)), "IO error: private graph projection capacity is unavailable");
  done.raise();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(capture_projection_inputs(corpus));
}

// A projection left by an exception may have left anything half done: the process
// admits no further one. In a child, so this process stays usable.
TEST_F(Inputs, AnAdmissionLeftByAnExceptionIsBroken) {
  orvane::test_support::ForkedChild child([&] {
    try {
      auto held = ProjectionAdmission::try_acquire();
      if (!held) return 1;
      throw std::runtime_error("unexpected");
    } catch (const std::runtime_error&) {
    }
    const std::string refused = failure(capture_projection_inputs(corpus));
    return refused == "IO error: graph projection admission lock is unavailable" ? 0 : 2;
  });
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace inputs_test
