// The planning half of the import repair: the walk of the meetings folder, the checks
// that make a note safe to repair, and each note's repaired text and file name.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "orvane/agents_import/import_repair.hpp"
#include "orvane/agents_import/importer.hpp"
#include "orvane/agents_import/render.hpp"
#include "orvane/agents_import/titles.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml.hpp"
#include "orvane/pipeline/extraction.hpp"

namespace orvane::agents_import::repair {

namespace fs = std::filesystem;
namespace markdown = note::markdown;
namespace text = base::text;
namespace yaml = note::markdown::yaml;

namespace {

constexpr std::string_view imported_heading = "Imported notes";
constexpr std::string_view provenance_start = "*Imported from ";

// ---- The walk ------------------------------------------------------------------------

// The text after the last dot; ".md" alone has no extension.
bool has_md_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work);

// One listed folder: its notes and subfolders by name, bytewise (the subfolders' own
// listings come from later rounds).
struct Listing {
  std::string dir;
  struct Entry {
    std::string name;
    bool folder = false;
    std::size_t listing = 0;  // a folder's own listing, once listed
  };
  std::vector<Entry> entries;
};

Listing list_folder(std::string dir, bool at_root, const std::optional<FolderId>& backup) {
  Listing out{std::move(dir), {}};
  // The configured folder may be a link; nothing below it is followed.
  const int fd = ::open(out.dir.c_str(), O_RDONLY | O_DIRECTORY | (at_root ? 0 : O_NOFOLLOW) | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (listing == nullptr) {
    if (fd >= 0) ::close(fd);
    spdlog::warn("import repair: a folder could not be read folder={} error={}", out.dir, std::strerror(errno));
    return out;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st{};
    if (type == DT_UNKNOWN && ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    if (type == DT_DIR) {
      if (markdown::is_inactive_corpus_dir_name(name)) continue;
      if (backup && folder_id(fmt::format("{}/{}", out.dir, name)) == backup) continue;
      out.entries.push_back({std::string(name), true});
    } else if (type == DT_REG && has_md_extension(name)) {
      out.entries.push_back({std::string(name), false});
    }
  }
  ::closedir(listing);
  std::ranges::sort(out.entries, {}, &Listing::Entry::name);
  return out;
}

// Every regular ".md" below the folder, links not followed, in path order. A second
// run must not read the first run's copies as notes (it would rewrite the copies and
// skip the live notes as duplicates): inactive folders and the backup folder are left.
// Entry types come from the listing itself (one stat per entry would double the walk).
// Folders are listed in parallel, a depth at a time; a folder's names sorted bytewise,
// each subfolder's notes in its place, are the path order ("/" sorts before every byte
// of a name), so the whole list is never sorted.
std::vector<std::string> walk_notes(const fs::path& meetings, const std::optional<fs::path>& backup_dir) {
  std::vector<std::string> notes;
  std::error_code ec;
  if (!fs::is_directory(meetings, ec)) return notes;
  const std::optional<FolderId> backup = backup_dir ? folder_id(*backup_dir) : std::nullopt;
  // Paths as text: a path object splits itself into components, one allocation each.
  std::string root = meetings.native();
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  std::vector<Listing> listings;
  listings.push_back(list_folder(root, true, backup));
  for (std::size_t depth_start = 0; depth_start < listings.size();) {
    std::vector<std::pair<std::size_t, std::size_t>> wanted;  // (listing, entry) of each subfolder
    for (std::size_t l = depth_start; l < listings.size(); ++l)
      for (std::size_t e = 0; e < listings[l].entries.size(); ++e)
        if (listings[l].entries[e].folder) wanted.emplace_back(l, e);
    std::vector<Listing> next(wanted.size());
    for_each_index(wanted.size(), [&](std::size_t i) {
      const auto [l, e] = wanted[i];
      next[i] = list_folder(fmt::format("{}/{}", listings[l].dir, listings[l].entries[e].name), false, backup);
    });
    depth_start = listings.size();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      listings[wanted[i].first].entries[wanted[i].second].listing = listings.size();
      listings.push_back(std::move(next[i]));
    }
  }
  const std::function<void(const Listing&)> gather = [&](const Listing& listing) {
    for (const Listing::Entry& entry : listing.entries) {
      if (entry.folder) gather(listings[entry.listing]);
      else notes.push_back(fmt::format("{}/{}", listing.dir, entry.name));
    }
  };
  gather(listings.front());
  return notes;
}

// The note's bytes, never through a link and never more than a note may hold; none
// when it cannot be read or when its head shows a whole front matter without
// "source_id" (the note is then ignored either way, and most notes are no imports).
std::optional<std::string> read_note(const std::string& path) {
  constexpr std::size_t head_bytes = 4096;  // one page: front matter is seldom longer
  base::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > markdown::note_size_ceiling) return std::nullopt;
  std::string text(head_bytes, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (got < head_bytes) return text;
  const std::string_view head = text;
  // The first closing fence in the head is the first in the whole note.
  if (!head.starts_with("---") || head.find("\n---", 3) != std::string_view::npos)
    if (markdown::split_frontmatter(head).frontmatter.find("source_id") == std::string_view::npos) return std::nullopt;
  auto rest = base::util::read_fd(fd.get(), markdown::note_size_ceiling - got);
  if (!rest) return std::nullopt;
  return text.append(*rest);
}

// ---- Texts ---------------------------------------------------------------------------

std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  const icu::UnicodeString composed =
      normalizer->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))),
                            status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

std::string_view trim_leading(std::string_view s) { return text::trim_start_white_space(s); }

std::string display(const fs::path& path) { return text::to_valid_utf8(path.native()); }

std::string lower_title(std::string_view title) { return text::to_lower(text::trim_white_space(title)); }

// The provenance line of a section's text: after the leading line breaks, a line that
// begins "*Imported from ", up to its line feed (kept out) or the end.
struct Provenance {
  std::size_t start = 0;
  std::size_t end = 0;  // at the line feed, or the end of the text
  std::string_view line;
};

std::optional<Provenance> find_provenance(std::string_view section) {
  const std::size_t start = std::min(section.find_first_not_of("\r\n"), section.size());
  if (!section.substr(start).starts_with(provenance_start)) return std::nullopt;
  const std::size_t lf = section.find('\n', start);
  const std::size_t end = lf == std::string_view::npos ? section.size() : lf;
  return Provenance{start, end, section.substr(start, end - start)};
}

std::optional<std::string> quoted_title(std::string_view line) {
  constexpr std::string_view open = "titled it \u201c";
  constexpr std::string_view close = "\u201d";
  const auto from = line.find(open);
  if (from == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(from + open.size());
  const auto to = rest.find(close);
  if (to == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, to));
}

std::string more_than_one(std::string_view heading) {
  return fmt::format("It has more than one \u201c{}\u201d section.", heading);
}

// ---- Per note ------------------------------------------------------------------------

// A key that the written-back front matter lacks loses nothing only when its value is
// empty. (Keys the record does not know are carried, so today only empty ones go.)
bool keeps_every_field(const yaml::Node& parsed, const markdown::Frontmatter& fm) {
  const yaml::Node written = yaml::write_record(fm);
  if (parsed.kind != yaml::Node::Kind::Mapping || written.kind != yaml::Node::Kind::Mapping) return true;
  std::set<std::string> kept;
  for (std::size_t i = 0; i < written.entries(); ++i) kept.insert(written.key_at(i).text);
  for (std::size_t i = 0; i < parsed.entries(); ++i) {
    if (kept.contains(parsed.key_at(i).text)) continue;
    const yaml::Node& value = parsed.value_at(i);
    const bool empty = yaml::is_null(value) || (value.kind == yaml::Node::Kind::Sequence && value.children.empty()) ||
                       (value.is_scalar() && value.text.empty());
    if (!empty) return false;
  }
  return true;
}

struct Section {
  markdown::SectionRange range;
  std::string_view raw;  // from the content start to the content end
};

bool has_any_summary_section(std::string_view body) {
  for (std::string_view name : {"Summary", "Decisions", "Action Items", "Open Questions"})
    if (!markdown::find_sections(body, name).empty()) return true;
  return false;
}

void add_change(std::vector<std::string>& changes, std::string_view change) {
  if (std::ranges::find(changes, change) == changes.end()) changes.emplace_back(change);
}

// What one note came to before the notes are compared with each other.
struct Examined {
  enum class Kind { Ignored, Skipped, Candidate };
  Kind kind = Kind::Ignored;
  bool counted = false;  // in `scanned`
  std::string reason;
  std::optional<Candidate> candidate;
};

Examined skipped(std::string reason, bool counted = true) {
  return {Examined::Kind::Skipped, counted, std::move(reason), std::nullopt};
}

// None when the heading is there more than once; a missing section is an empty optional.
std::optional<std::optional<Section>> unique_section(std::string_view body, std::string_view name) {
  auto found = markdown::find_unique_section(body, name);
  if (!found) return std::nullopt;
  if (!*found) return std::optional<Section>();
  const markdown::SectionRange& r = **found;
  return std::optional<Section>(Section{r, body.substr(r.body_start, r.end - r.body_start)});
}

void repair(Candidate& c, const std::optional<Section>& imported, const std::optional<Section>& transcript,
            const std::optional<Section>& notes);

// Steps 4 to 14 of one note, which read nothing but the note itself.
Examined examine(const std::string& path) {
  std::optional<std::string> read = read_note(path);
  if (!read) return {};
  // Both refusals ignore the note; the cheap one first, as most notes are no imports.
  const markdown::SplitNote split = markdown::split_frontmatter(*read);
  if (split.frontmatter.find("source_id") == std::string_view::npos || !text::valid_utf8(*read)) return {};
  auto parsed = yaml::parse(std::string(split.frontmatter) + "\n");
  if (!parsed) return skipped("Its frontmatter is not valid YAML.");
  auto fm = markdown::read_frontmatter(split.frontmatter);
  if (!fm) return skipped("Its frontmatter is not a Pellum meeting.");
  if (fm->source != "granola" || !fm->source_id) return {};
  if (!keeps_every_field(*parsed, *fm)) return skipped("Its frontmatter has fields Pellum would not keep; left as is.");

  const std::string_view body = split.body;
  auto imported = unique_section(body, imported_heading);
  if (!imported) return skipped(more_than_one(imported_heading));
  auto transcript = unique_section(body, "Transcript");
  if (!transcript) return skipped(more_than_one("Transcript"));
  auto notes = unique_section(body, "Notes");
  if (!notes) return skipped(more_than_one("Notes"));

  Candidate candidate{fs::path(path), std::string(), std::move(*fm), std::string(body), {}};
  repair(candidate, *imported, *transcript, *notes);
  candidate.text = std::move(*read);
  return {Examined::Kind::Candidate, true, {}, std::move(candidate)};
}

// The cores this process may run on, at most 8 and at most one per item.
std::size_t worker_count(std::size_t items) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const std::size_t cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
  return std::min<std::size_t>({std::max<std::size_t>(cores, 1), 8, std::max<std::size_t>(items, 1)});
}

// `work(i)` for every i below `count` on up to 8 threads; each result has its own
// slot, so the callers merge them in order afterwards.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  const auto run = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < worker_count(count); ++i) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // the threads that started, and this one, share the rest
    }
  }
  run();
}

void repair(Candidate& c, const std::optional<Section>& imported, const std::optional<Section>& transcript,
            const std::optional<Section>& notes) {
  markdown::Frontmatter& fm = c.frontmatter;
  const std::string_view body = c.body;
  std::optional<Provenance> provenance;
  std::optional<std::string> source_title;
  std::optional<std::string> imported_text;
  if (imported) {
    provenance = find_provenance(imported->raw);
    if (provenance) source_title = quoted_title(provenance->line);
    imported_text = trimmed(provenance ? imported->raw.substr(provenance->end) : imported->raw);
  }

  // Step 12: the record the importer's own rules read.
  const titles::FixedTitle fixed = titles::fix_title(fm.title, imported_text);
  ImportedMeeting m;
  m.source_id = *fm.source_id;
  m.title = fixed.title;
  m.attendees = fixed.names;
  m.source_sha256 = fm.source_sha256.value_or("");
  m.original_title = source_title ? source_title : fixed.original_title;
  if (m.original_title == fixed.title) m.original_title.reset();
  if (imported_text && !imported_text->empty()) m.summary = imported_text;
  if (notes) m.notes = trimmed(markdown::section_text(body, notes->range));
  if (transcript)
    if (std::string t = trimmed(markdown::section_text(body, transcript->range)); !t.empty()) m.transcript = std::move(t);
  m.created = fm.date;
  m.title_needs_review = fixed.needs_review || std::ranges::find(fm.tags, "title-needs-review") != fm.tags.end();

  // Step 13: the front matter.
  if (text::is_blank(fm.duration)) {
    fm.duration = "unknown";
    c.changes.emplace_back("duration");
  }
  if (fm.title != fixed.title) {
    fm.title = fixed.title;
    c.changes.emplace_back("title");
  }
  if (fm.attendees.empty() && !fixed.names.empty()) {
    fm.attendees = fixed.names;
    c.changes.emplace_back("attendees");
  }
  const std::optional<std::string> language = language_guess(m);
  for (const std::string& tag : import_tags(m, language)) {
    if (std::ranges::find(fm.tags, tag) != fm.tags.end()) continue;
    fm.tags.push_back(tag);
    c.changes.emplace_back(tag.starts_with("language:") ? "language" : "title review");
  }
  if (!imported) return;

  // Step 14: the body around the imported notes.
  const bool had_summary = has_any_summary_section(body);
  std::optional<note::StructuredSummary> summary = had_summary ? std::nullopt : structured_summary(m, language);
  const bool organized = summary.has_value() ||
                         (had_summary && provenance && provenance->line.find("organized from") != std::string_view::npos);
  const std::string line = provenance_line(m, organized);
  std::string section;
  if (provenance) {
    section.append(imported->raw.substr(0, provenance->start)).append(line).append(imported->raw.substr(provenance->end));
  } else {
    const std::string_view raw = imported->raw;
    section.append("\n").append(line).append("\n\n").append(raw.substr(std::min(raw.find_first_not_of("\r\n"), raw.size())));
  }
  const markdown::SectionRange& r = imported->range;
  std::string new_body(body.substr(0, r.heading_start));
  if (summary) new_body.append(render_structured_sections(*summary));
  new_body.append(body.substr(r.heading_start, r.body_start - r.heading_start)).append(section).append(body.substr(r.end));
  if (summary) {
    c.changes.emplace_back("summary sections");
    if (fm.action_items.empty()) fm.action_items = pipeline::action_items_from_lines(summary->action_items);
    if (fm.decisions.empty()) fm.decisions = pipeline::decisions_from_lines(summary->decisions);
  } else if (new_body != body) {
    c.changes.emplace_back("provenance");
  }
  c.body = std::move(new_body);
}

// ---- After the scan ------------------------------------------------------------------

// Meetings that share a title and a local day get their start time, in the date's own
// offset, so the two keep apart in the library and in their file names.
void separate_clashes(std::vector<Candidate>& candidates) {
  using TitleDay = std::pair<std::string, std::string>;
  auto key_of = [](const Candidate& c) {
    const base::timefmt::DateTime local = base::timefmt::to_local(c.frontmatter.date);
    return TitleDay{lower_title(c.frontmatter.title), fmt::format("{:04}-{:02}-{:02}", local.year, local.month, local.day)};
  };
  std::map<TitleDay, std::size_t> counts;
  for (const Candidate& c : candidates) ++counts[key_of(c)];
  for (Candidate& c : candidates) {
    if (counts[key_of(c)] < 2) continue;
    const base::timefmt::DateTime& date = c.frontmatter.date;
    c.frontmatter.title = fmt::format("{} ({:02}:{:02})", c.frontmatter.title, date.hour, date.minute);
    add_change(c.changes, "title");
  }
}

// The current name is kept when it is the new one or an earlier collision's
// "<stem>-<digits>.md"; a name that is not UTF-8 is never renamed.
std::optional<std::string> wanted_name(const fs::path& path, const markdown::Frontmatter& fm) {
  const std::string name = nfc(markdown::artifact_file_name(fm.title, fm.date, fm.recorded_by));
  const std::string current_raw = path.filename().native();
  if (!text::valid_utf8(current_raw)) return std::nullopt;
  const std::string current = nfc(current_raw);
  if (current == name) return std::nullopt;
  const std::string_view stem = std::string_view(name).substr(0, name.find(".md"));
  std::string_view rest = current;
  if (rest.starts_with(stem) && rest.substr(stem.size()).starts_with('-') && rest.ends_with(".md")) {
    rest = rest.substr(stem.size() + 1, rest.size() - stem.size() - 4);
    if (!rest.empty() && std::ranges::all_of(rest, [](char ch) { return ch >= '0' && ch <= '9'; })) return std::nullopt;
  }
  return name;
}

struct Kept {
  std::optional<std::string> text;
  bool operator==(const Kept&) const = default;
};

// The imported notes without their provenance line, the transcript and the notes:
// what a repair must never change.
std::array<Kept, 3> kept_texts(std::string_view body) {
  std::array<Kept, 3> out;
  const std::array<std::string_view, 3> names = {imported_heading, "Transcript", "Notes"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::vector<markdown::SectionRange> found = markdown::find_sections(body, names[i]);
    if (found.empty()) continue;
    std::string section = markdown::section_text(body, found.front());
    if (i == 0)
      if (std::optional<Provenance> p = find_provenance(section)) section.erase(0, p->end);
    out[i].text = i == 0 ? std::string(trim_leading(section)) : std::move(section);
  }
  return out;
}

// Step 18 of one candidate: skipped with a reason, unchanged (neither), or a plan item.
struct Planned {
  std::optional<std::string> reason;
  std::optional<PlanItem> item;
};

Planned plan_one(Candidate& c) {
  auto yaml_text = markdown::write_frontmatter(c.frontmatter);
  if (!yaml_text) return {"Could not write its frontmatter.", std::nullopt};
  std::string new_text = fmt::format("---\n{}---\n{}", *yaml_text, c.body);
  std::optional<std::string> name = wanted_name(c.path, c.frontmatter);
  if (new_text == c.text && !name) return {};
  if (kept_texts(markdown::split_frontmatter(c.text).body) != kept_texts(markdown::split_frontmatter(new_text).body))
    return {"The repair would change the imported text; left as is.", std::nullopt};
  return {std::nullopt, PlanItem{std::move(c), std::move(new_text), std::move(name)}};
}

}  // namespace

RepairPlan plan_repairs(const fs::path& meetings, const RepairOptions& options) {
  RepairPlan plan;
  const std::vector<std::string> paths = walk_notes(meetings, options.backup_dir);
  std::vector<Examined> examined(paths.size());
  for_each_index(paths.size(), [&](std::size_t i) { examined[i] = examine(paths[i]); });

  // In scan order: the first note with a source key keeps it.
  std::vector<Candidate> candidates;
  std::map<std::string, std::string> keys;  // source key to the note that holds it
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Examined& e = examined[i];
    if (e.kind == Examined::Kind::Ignored) continue;
    if (e.counted) ++plan.scanned;
    if (e.kind == Examined::Kind::Skipped) {
      plan.skipped.push_back({text::to_valid_utf8(paths[i]), std::move(e.reason)});
      continue;
    }
    const std::string key = fmt::format("granola:{}", *e.candidate->frontmatter.source_id);
    if (auto [held, fresh] = keys.try_emplace(key, text::to_valid_utf8(paths[i])); !fresh) {
      plan.skipped.push_back(
          {text::to_valid_utf8(paths[i]), fmt::format("Same {} as {}; both kept, review by hand.", key, held->second)});
      continue;
    }
    candidates.push_back(std::move(*e.candidate));
  }
  examined.clear();
  separate_clashes(candidates);

  std::vector<Planned> planned(candidates.size());
  for_each_index(candidates.size(), [&](std::size_t i) { planned[i] = plan_one(candidates[i]); });
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Planned& p = planned[i];
    if (p.reason) plan.skipped.push_back({display(candidates[i].path), std::move(*p.reason)});
    else if (!p.item) ++plan.unchanged;
    else plan.items.push_back(std::move(*p.item));
  }
  return plan;
}

}  // namespace orvane::agents_import::repair
