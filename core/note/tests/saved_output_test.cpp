// The outcome of a saved note: the decision order over its front matter, and how the
// block is delimited within the read budget.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "orvane/note/saved_output.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::saved_output {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_text;
using enum SavedOutputState;

const std::string base = "title: Standup\ntype: meeting\ndate: 2026-03-02T09:00:00Z\n";

std::string note(const std::string& keys) { return "---\n" + base + keys + "---\n\n## Summary\n"; }

const char* name_of(SavedOutputState s) {
  constexpr const char* names[] = {"Saved", "TranscriptSaved", "SummaryIncomplete",
                                   "NeedsReview", "NoSpeech", "Unverified"};
  return names[static_cast<int>(s)];
}

struct Case {
  const char* what;
  std::string text;
  SavedOutputState want;
};

void expect_cases(const TempDir& dir, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    write_text(dir / "note.md", c.text);
    EXPECT_STREQ(name_of(read(dir / "note.md")), name_of(c.want)) << c.what;
  }
}

TEST(SavedOutput, DecisionOrder) {
  TempDir dir;
  const std::string warning_of = "processing_warnings:\n- step: diarize\n  reason: timeout\n";
  const std::string summarize_warning = "processing_warnings:\n- step: summarize\n  reason: provider error\n";
  const auto summary = [](const std::string& status) { return "summarization:\n  status: " + status + "\n"; };
  expect_cases(dir, {
      {"complete", note("status: complete\n"), Saved},
      {"complete, summary ok", note("status: complete\n" + summary("ok")), Saved},
      {"complete with a warning of another step", note("status: complete\n" + warning_of), NeedsReview},
      {"complete with a summarize warning", note("status: complete\n" + summarize_warning), SummaryIncomplete},
      {"summary status in upper case", note("status: complete\n" + summary("OK")), SummaryIncomplete},
      {"summary failed", note("status: complete\n" + summary("failed")), SummaryIncomplete},
      {"no speech despite a failed summary", note("status: no-speech\n" + summary("failed")), NoSpeech},
      {"no speech despite a summarize warning", note("status: no-speech\n" + summarize_warning), NoSpeech},
      {"degraded", note("status: degraded\n"), NeedsReview},
      {"degraded with a failed summary", note("status: degraded\n" + summary("failed")), SummaryIncomplete},
      {"transcript only", note("status: transcript-only\n"), TranscriptSaved},
      {"transcript only with a warning", note("status: transcript-only\n" + warning_of), NeedsReview},
      {"no status, no warnings", note(""), Unverified},
      {"no status with a warning", note(warning_of), NeedsReview},
      {"status of another spelling", note("status: Complete\n"), Unverified},
      {"front matter that does not read", "---\ntitle: Standup\nstatus: complete\n---\n", Unverified},
  });
}

TEST(SavedOutput, Delimiting) {
  TempDir dir;
  const std::string keys = base + "status: complete\n";
  std::string crlf;
  for (const char c : "---\n" + keys + "---\n") crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  expect_cases(dir, {
      {"opened with trailing spaces", "--- \t\n" + keys + "---\n", Saved},
      {"closed with trailing spaces", "---\n" + keys + "---   \nbody\n", Saved},
      {"CR LF line ends", crlf, Saved},
      {"closing line at the end of the file", "---\n" + keys + "---", Saved},
      {"empty file", "", Unverified},
      {"no front matter", "# Standup\n\n" + keys, Unverified},
      {"blank line before the fence", "\n---\n" + keys + "---\n", Unverified},
      {"indented fence", " ---\n" + keys + "---\n", Unverified},
      {"never closed", "---\n" + keys, Unverified},
      {"empty block", "---\n---\n", Unverified},
      {"block that is not UTF-8", "---\n" + keys + "context: \xff\xfe\n---\n", Unverified},
  });
}

TEST(SavedOutput, BlockMustCloseWithinTheBudget) {
  TempDir dir;
  const std::string head = "---\n" + base + "status: complete\n";
  // A YAML comment line that makes the text before the closing "---" fill the budget
  // but for the last `left` bytes.
  const auto padded = [&](std::size_t left) {
    return head + "#" + std::string(read_budget - head.size() - 2 - left, 'x') + "\n";
  };
  expect_cases(dir, {
      {"closing line ends exactly at the budget", padded(4) + "---\n", Saved},
      {"closing line without its line feed at the budget, file ends", padded(3) + "---", Saved},
      {"closing line cut by the budget", padded(3) + "---\n", Unverified},
      {"closing line cut by the budget, spaces follow", padded(3) + "---   \n", Unverified},
      {"closing line past the budget", padded(0) + "---\n", Unverified},
      {"one long line past the budget", head + std::string(read_budget, 'x') + "\n---\n", Unverified},
  });
}

TEST(SavedOutput, WhatIsNotARegularNoteIsUnverified) {
  TempDir dir;
  write_text(dir / "real.md", note("status: complete\n"));
  fs::create_symlink(dir / "real.md", dir / "link.md");
  EXPECT_EQ(read(dir / "link.md"), Saved);  // a caller's path may be a link; it is only read
  EXPECT_EQ(read(dir / "missing.md"), Unverified);
  EXPECT_EQ(read(dir.path()), Unverified);
  // A FIFO with no writer would block a plain open; it must not hold the reader.
  ASSERT_EQ(::mkfifo((dir / "fifo.md").c_str(), 0600), 0);
  EXPECT_EQ(read(dir / "fifo.md"), Unverified);
}

}  // namespace
}  // namespace orvane::note::saved_output
