// What opening a meeting link costs: `meeting_link::route` for a note the search reaches
// last in a generated library of 50,000 notes, beside `grep -rl` of a front-matter line
// over the same folder in the same run, the floor of reading every note once; then the
// space suggested for a new meeting when 2,000 notes are assigned to spaces (reported).
#include <stdlib.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "best_time.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/calendar_notes/meeting_link.hpp"
#include "orvane/calendar_notes/space_suggestions.hpp"
#include "orvane/config/config.hpp"
// Header-only; the bench's link line does not carry the test-support include folder.
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace meeting_link = orvane::calendar_notes::meeting_link;
using orvane::bench::best_ms;

// The last note in the search's own order: depth first, entries as listed, no links
// or dot-names.
fs::path last_listed_note(const fs::path& root) {
  fs::path last;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && name.ends_with(".md")) last = it->path();
  }
  return last;
}

// Every suggestion reads the store and each assigned note afresh.
double suggest_ms(const fs::path& root) {
  namespace spaces = orvane::calendar::meeting_spaces;
  const fs::path meetings = root / "spaces";
  orvane::test_support::LibraryShape shape;
  shape.notes = 2'001;
  shape.seed = 7;
  const auto library = orvane::test_support::generate_library(meetings, shape);
  spaces::SpacesStore store;
  for (int i = 0; i < 8; ++i) {
    spaces::Space space;
    space.id = fmt::format("space-{}", i);
    space.name = library.words_by_rank[static_cast<std::size_t>(10 + i)];
    store.spaces.push_back(space);
  }
  for (std::size_t i = 0; i + 1 < library.notes.size(); ++i) {
    spaces::Assignment a;
    a.space = store.spaces[i % store.spaces.size()].id;
    store.assignments[fs::relative(library.notes[i].path, meetings).string()] = a;
  }
  if (!spaces::save(meetings, store)) throw std::runtime_error("the store was not saved");
  const fs::path fresh = library.notes.back().path;
  return best_ms(3, [&] {
    if (!orvane::calendar_notes::meeting_spaces::suggest(meetings, fresh)) throw std::runtime_error("suggest failed");
  });
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pellum-calendar-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path meetings = root / "meetings";
  orvane::test_support::LibraryShape shape;
  shape.notes = 50'000;
  const auto library = orvane::test_support::generate_library(meetings, shape);

  const fs::path target = last_listed_note(meetings);
  auto text = orvane::base::util::read_file(target);
  if (!text) throw std::runtime_error("bad fixture");
  // The generator gives notes of one date and time alike, whose link opens neither: the
  // note sought is given a capture time of its own.
  text->insert(text->find("\ndate: ") + 1, "captured_at: 2031-01-01T00:00:00Z\n");
  orvane::test_support::write_text(target, *text);
  const std::string link = "pellum://meeting/" + orvane::agents::pellum_mcp::derive_meeting_id(*text);
  orvane::config::Config config;
  config.output_dir = meetings;

  // How many notes one search reads on its way to the last one.
  auto budget = orvane::note::markdown::ActiveCorpusBudget::standard();
  const auto found = meeting_link::find_meeting(meetings, 0, budget, link.substr(17, 16));
  if (!found || *found != target) throw std::runtime_error("the last note was not found");
  const auto read = budget.usage().files;

  const std::string grep = fmt::format("grep -rl '^type: meeting' '{}' > /dev/null", meetings.string());
  const int runs = 3;
  (void)std::system(grep.c_str());  // the page cache warm for both
  const double floor = best_ms(runs, [&] {
    if (std::system(grep.c_str()) != 0) throw std::runtime_error("grep failed");
  });
  const double routed = best_ms(runs, [&] {
    auto r = meeting_link::route(config, link);
    if (!r || !*r) throw std::runtime_error("route lost the note");
  });

  fmt::print("library: {} notes, {:.0f} MiB\n", library.notes.size(), library.bytes / 1048576.0);
  fmt::print("grep -rl of a front-matter line: {:.1f} ms\n", floor);
  fmt::print("meeting_link::route to the last note: {:.1f} ms, {} files read\n", routed, read);
  fmt::print("meeting_spaces::suggest with 2,000 assigned notes: {:.1f} ms\n", suggest_ms(root));
  fs::remove_all(root);
  fmt::print("meeting link / grep floor: {:.2f}× (goal: ≤ 2)\n", routed / floor);
  return 0;
}
