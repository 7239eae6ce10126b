// The newest finished note, for a test delivery. Entries are taken by name (the
// directory's own order differs between file systems) and every file read is charged
// to the standard corpus budget, so a huge folder ends with a clear error instead of a
// long stall or a choice made from part of it.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "orvane/base/timefmt.hpp"
#include "orvane/events_automations/conditions.hpp"
#include "orvane/note/corpus.hpp"

namespace orvane::events_automations {
namespace fs = std::filesystem;
namespace md = note::markdown;

namespace {

struct Candidate {
  std::string name;
  std::uint64_t size = 0;
};

// The folder's regular `.md` files (not links, not folders), sorted by name; none when
// it cannot be listed.
std::vector<Candidate> list_notes(const fs::path& dir) {
  std::vector<Candidate> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    if (entry.path().extension() != ".md") continue;
    std::error_code sec;
    if (!entry.is_regular_file(sec) || entry.is_symlink(sec)) continue;
    const auto size = entry.file_size(sec);
    out.push_back({entry.path().filename().string(), sec ? 0 : static_cast<std::uint64_t>(size)});
  }
  std::ranges::sort(out, {}, &Candidate::name);
  return out;
}

}  // namespace

std::expected<std::optional<fs::path>, AutomationError> latest_meeting(const config::Config& config,
                                                                       LatestMeetingFilter filter) {
  const auto budget = md::ActiveCorpusBudget::standard();
  std::optional<fs::path> chosen;
  std::optional<std::int64_t> chosen_at;  // whole seconds, then nanoseconds below
  std::uint32_t chosen_ns = 0;
  for (const fs::path& dir : {config.output_dir, config.output_dir / "memos"}) {
    for (const auto& c : list_notes(dir)) {
      const fs::path path = dir / c.name;
      auto admitted = budget.admit(1, 0, std::min<std::uint64_t>(c.size, md::note_size_ceiling));
      if (admitted) admitted = budget.admit_path_bytes(path.native().size());
      if (!admitted)
        return automation_error(fmt::format("cannot look through {}: {}", dir.string(),
                                           md::active_corpus_error_text(admitted.error())));
      auto meeting = ReadyMeeting::read(path);
      if (!meeting) continue;
      if (filter.meetings_only && meeting->frontmatter.type != md::ContentType::Meeting) continue;
      if (!filter.allow_restricted && meeting->restricted()) continue;
      const auto& date = meeting->frontmatter.date;
      const std::int64_t at = base::timefmt::unix_seconds(date);
      if (!chosen_at || at > *chosen_at || (at == *chosen_at && date.nanosecond > chosen_ns)) {
        chosen = path;
        chosen_at = at;
        chosen_ns = date.nanosecond;
      }
    }
  }
  return chosen;
}

}  // namespace orvane::events_automations
