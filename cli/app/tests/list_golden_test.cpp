// `pellum list` on the real binary over one library that holds every kind of note the
// listing tells apart (equal dates, offsets, restricted, inactive folders, notes no
// reader takes, front matter that is missing or does not parse, every type), run with
// every option; standard output, standard error and the exit status of each run are
// compared byte for byte with a golden file. Run with PELLUM_REWRITE_GOLDEN=1 to write
// it afresh, then review the difference.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.hpp"
#include "orvane/note/corpus.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

const fs::path golden_file = fs::path(PELLUM_SOURCE_DIR) / "cli/app/tests/golden/list/listing.txt";

std::string note(const std::string& title, const std::string& type, const std::string& date,
                 const std::string& extra = "", const std::string& body = "Body text.\n") {
  return "---\ntitle: " + title + "\ntype: " + type + "\ndate: " + date + "\n" + extra + "---\n\n" + body;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The library: names say what each note is for.
void make_library(const fs::path& m) {
  write(m / "2026-03-20-standup.md",
        note("Standup", "meeting", "2026-03-20T09:00:00+00:00", "attendees:\n  - Maya Chen\n  - Léo Dubois\n"));
  // Equal dates: the paths decide, component by component ("x" before "x-y").
  for (const char* name : {"b-tie.md", "a-tie.md", "sub/a-tie.md", "x-y/n.md", "x/n.md"})
    write(m / name, note(std::string("Tie ") + name, "meeting", "2026-03-18T10:00:00+00:00"));
  // Dates compare as written text: the later instant with a lower text sorts after.
  write(m / "offset-west.md", note("Offset west", "meeting", "2026-03-17T23:00:00-07:00"));
  write(m / "offset-east.md", note("Offset east", "meeting", "2026-03-18T01:00:00+02:00"));
  write(m / "fraction.md", note("Fraction", "meeting", "2026-03-19T08:00:00.500+00:00"));
  write(m / "zulu.md", note("Zulu", "meeting", "2026-03-15T10:00:00Z"));
  write(m / "memos/2026-03-02-voice-memo.md", note("Voice memo", "memo", "2026-03-02T08:00:00+00:00"));
  write(m / "memos/2026-03-03-second-memo.md", note("Second memo", "memo", "2026-03-03T08:00:00+00:00"));
  write(m / "dictation.md", note("Dictated", "dictation", "2026-03-04T08:00:00+00:00"));
  write(m / "typed.md", note("Typed note", "note", "2026-03-05T08:00:00+00:00"));
  write(m / "normal.md", note("Said normal", "meeting", "2026-03-06T08:00:00+00:00", "sensitivity: normal\n"));
  write(m / "board.md", note("Board", "meeting", "2026-03-25T10:00:00+00:00", "sensitivity: restricted\n"));
  write(m / "board-memo.md", note("Board memo", "memo", "2026-03-01T10:00:00+00:00", "sensitivity: restricted\n"));
  write(m / "evil.md", note("\"Evil \\e]0;owned\\a title\"", "meeting", "2026-03-10T10:00:00+00:00"));
  write(m / "crlf.md",
        "---\r\ntitle: Windows lines\r\ntype: meeting\r\ndate: 2026-03-11T10:00:00+00:00\r\n---\r\n\r\nB\r\n");
  write(m / "no-newline-after.md", "---\ntitle: Tight\ntype: memo\ndate: 2026-03-12T10:00:00+00:00\n---");
  // Front matter much longer than one read.
  std::string items;
  for (int i = 0; i < 400; ++i)
    items += "  - assignee: Maya\n    task: Follow up on item number " + std::to_string(i) + "\n    status: open\n";
  write(m / "long-front-matter.md",
        note("Long front matter", "meeting", "2026-03-13T10:00:00+00:00", "action_items:\n" + items));
  // Inactive folders are never entered, whatever they hold.
  for (const char* dir : {"archive", ".hidden", "Processed", "failed", "FAILED-CAPTURES"})
    write(m / dir / "inactive.md", note(std::string("Inactive ") + dir, "meeting", "2026-04-01T10:00:00+00:00"));
  // Policy-uncertain notes are left out without being counted.
  write(m / "plain.md", "No front matter at all.\n");
  write(m / "empty.md", "");
  write(m / "unclosed.md", "---\ntitle: Unclosed\ntype: meeting\ndate: 2026-04-02T10:00:00+00:00\n\nBody.\n");
  write(m / "bad-yaml.md", note("[unbalanced", "meeting", "2026-04-03T10:00:00+00:00"));
  write(m / "bad-type.md", note("Bad type", "meeting", "2026-04-04T10:00:00+00:00", "attendees: 5\n"));
  write(m / "bad-date.md", note("Bad date", "meeting", "yesterday"));
  write(m / "unknown-type.md", note("Unknown type", "podcast", "2026-04-05T10:00:00+00:00"));
  // Not notes at all.
  write(m / "notes.txt", note("Text file", "meeting", "2026-04-06T10:00:00+00:00"));
  write(m / "UPPER.MD", note("Upper extension", "meeting", "2026-04-06T10:00:00+00:00"));
  write(m / ".md", note("Dot name", "meeting", "2026-04-06T10:00:00+00:00"));
  fs::create_symlink(m / "2026-03-20-standup.md", m / "link.md");
  // Notes no reader takes: counted as left out. (A note whose body alone is not UTF-8 is
  // found only when the listing shows it: the search tests cover it.)
  write(m / "latin1-head.md", note("Caf\xe9", "meeting", "2026-04-07T10:00:00+00:00"));
  write(m / "huge.md",
        note("Huge", "meeting", "2026-04-08T10:00:00+00:00", "", std::string(note::markdown::note_size_ceiling, 'x')));
  write(m / "linked-twice.md", note("Linked twice", "meeting", "2026-04-09T10:00:00+00:00"));
  fs::create_hard_link(m / "linked-twice.md", m / "archive/second-name.md");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Log lines carry the time they were written.
std::string without_log_times(std::string text) {
  for (std::size_t at = 0; (at = text.find("] [pellum] [", at)) != std::string::npos; ++at) {
    const std::size_t open = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    if (text[open] != '[') continue;
    text.replace(open, at - open, "[<time>");
    at = open + 7;
  }
  return text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Invocation {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

std::string section(const Invocation& run, const Outcome& r, const fs::path& meetings) {
  std::string head = "=== pellum";
  for (const auto& a : run.args) head += " " + a;
  for (const auto& [k, v] : run.env) head += " [" + k + "=" + v + "]";  // TZ is not among them
  return head + "\n--- status " + std::to_string(r.code()) + "\n--- stdout\n" +
         replaced(r.out, meetings.string(), "<meetings>") + "--- stderr\n" +
         without_log_times(replaced(r.err, meetings.string(), "<meetings>"));
}

TEST(ListGolden, EveryCaseTheListingTellsApart) {
  Home home;
  const fs::path meetings = home.meetings_folder();
  make_library(meetings);
  const std::vector<Invocation> runs = {
      {{"list"}, {}},
      {{"list", "--limit", "3"}, {}},
      {{"list", "-l", "1"}, {}},
      {{"list", "-l", "0"}, {}},
      {{"list", "-l", "100"}, {}},
      {{"list", "-t", "meeting", "-l", "4"}, {}},
      {{"list", "-t", "memo"}, {}},
      {{"list", "--content-type", "dictation"}, {}},
      {{"list", "-t", "note"}, {}},
      {{"list", "-t", "Meeting"}, {}},
      {{"list", "--include-restricted", "-l", "100"}, {}},
      {{"list", "--include-restricted", "-t", "memo"}, {}},
      {{"list", "--include-restricted", "-l", "2"}, {}},
      {{"list", "--sync", "-l", "2"}, {}},
      {{"list", "--no-sync", "-l", "2"}, {}},
      {{"list", "--sync", "--no-sync"}, {}},
      {{"list", "--include-restricted"}, {{"ORVANE_CLI_RESTRICTED_POLICY", "DENY"}}},
  };
  // Dates are written in the local offset: the runs fix the zone.
  const auto in_utc = [](std::map<std::string, std::string> env) {
    env["TZ"] = "UTC";
    return env;
  };
  std::string text;
  for (const Invocation& run : runs) text += section(run, home.run(run.args, in_utc(run.env)), meetings);

  // A library with nothing listable, and one never started.
  fs::remove_all(meetings);
  write(meetings / "plain.md", "No front matter.\n");
  text += section({{"list"}, {}}, home.run({"list"}, in_utc({})), meetings);
  fs::remove_all(meetings);
  text += section({{"list"}, {}}, home.run({"list"}, in_utc({})), meetings);

  if (std::getenv("PELLUM_REWRITE_GOLDEN") != nullptr) {
    fs::create_directories(golden_file.parent_path());
    std::ofstream(golden_file, std::ios::binary) << text;
    return;
  }
  ASSERT_TRUE(fs::exists(golden_file)) << golden_file << " is missing; run with PELLUM_REWRITE_GOLDEN=1";
  EXPECT_EQ(read_file(golden_file), text);
}

}  // namespace
}  // namespace orvane::cli_app
