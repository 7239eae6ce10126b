// Reading every note's ids, and giving a note an id of its own where another holds it.
#include "orvane/note/library_meeting_ids.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <tuple>

#include <spdlog/spdlog.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/busy_lock.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/rewrite.hpp"

namespace orvane::note::markdown {

namespace {

namespace fs = std::filesystem;

// The notes one scan may read, in the order a sequential walk would read them: depth
// first, entries as listed. Listing is cheap; reading is what the threads share.
struct Walk {
  std::vector<fs::path> notes;
  std::uint64_t cap = 0;  // the files the budget has left
  bool over = false;      // more notes exist than the budget lets one scan read
};

void walk_folder(const fs::path& folder, int depth, Walk& walk) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end && !walk.over; it.increment(ec)) {
    if (ec) return;
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;
    std::error_code status_ec;
    // lstat: a link is never followed, whatever it leads to.
    const auto status = entry.symlink_status(status_ec);
    if (status_ec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (depth <= library_id_depth - 1) walk_folder(entry.path(), depth + 1, walk);
      continue;
    }
    // A FIFO or device named "*.md" would block the reader or feed it without end.
    if (!name.ends_with(".md") || !fs::is_regular_file(status)) continue;
    if (walk.notes.size() == walk.cap) {
      walk.over = true;
      return;
    }
    walk.notes.push_back(entry.path());
  }
}

std::optional<HeldIds> ids_of(const fs::path& path) {
  const auto text = base::util::read_file(path, note_size_ceiling);
  if (!text || !base::text::valid_utf8(*text)) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  HeldIds out;
  out.path = path;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  const auto written = written_meeting_id(*text);
  out.written = written.has_value();
  out.facts = facts_meeting_id(*text);
  out.own = written ? *written : out.facts;
  out.former = former_meeting_ids(*text);
  return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_note(const HeldIds& held, const std::optional<std::pair<std::uint64_t, std::uint64_t>>& identity) {
  return identity && held.device == identity->first && held.inode == identity->second;
}

// A fresh id no note of `library` holds, nor any in `taken`, which it joins.
std::string unheld_id(const LibraryIds& library, std::set<std::string>& taken) {
  for (;;) {
    std::string id = fresh_meeting_id();
    if (!library.knows(id) && taken.insert(id).second) return id;
  }
}

// Writes `id` into the note unless it no longer holds `held` (a writer gave it another).
std::expected<void, MarkdownError> write_meeting_id(const fs::path& note, std::string_view id, std::string_view held) {
  return retry_while_busy([&]() -> std::expected<void, MarkdownError> {
    auto mutation = MeetingMutation::existing(note);
    if (!mutation) return std::unexpected(mutation.error());
    auto text = mutation->read();
    if (!text) return std::unexpected(text.error());
    if (meeting_id(*text) != held) return {};
    auto keyed = with_meeting_id(*text, id);
    if (!keyed)
      return std::unexpected(MarkdownError(MarkdownError::RenameRefused{
          "its front matter has no place for a meeting id (none, or a `meeting_id` that is not one)"}));
    return rewrite_expected_guarded(*mutation, *keyed, *text);
  });
}

// The lines of the note at `path` now, as `lines_digest` gives them; none unread.
std::optional<std::string> lines_now(const fs::path& path) {
  const auto text = base::util::read_file(path, note_size_ceiling);
  if (!text) return std::nullopt;
  return lines_digest(*text);
}

// Whether the note read as `held`, at the place `handed` names, is still the one it went
// out for: it holds the id it held then, or its lines are those it had (another note of
// that day may have taken the place, and it held the id its facts give as well).
bool still_the_note(const HeldIds& held, const HandedId& handed) {
  return held.own == handed.held || (!handed.lines.empty() && lines_now(held.path) == handed.lines);
}

NoteNamed named_by(const std::vector<const HeldIds*>& holders, const HandedId* handed, const fs::path& root) {
  if (holders.empty()) return {};
  const HeldIds* owner = holders.size() == 1 ? holders.front() : went_out_for(holders, handed, root);
  if (owner == nullptr) return {NoteNamed::several, {}};
  return {NoteNamed::one, owner->path};
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "copy", "another copy", "3rd copy", "copy 2": what a file manager puts in parentheses.
bool copy_words(std::string_view words) {
  if (words == "copy" || words == "another copy") return true;
  if (words.starts_with("copy ")) return all_digits(words.substr(5));
  if (!words.ends_with(" copy")) return false;
  const std::string_view ordinal = words.substr(0, words.size() - 5);
  return ordinal.size() > 2 && all_digits(ordinal.substr(0, ordinal.size() - 2));
}

}  // namespace

std::vector<const HeldIds*> LibraryIds::holding(std::string_view id) const {
  std::vector<const HeldIds*> out;
  for (const HeldIds& held : notes)
    if (held.own == id) out.push_back(&held);
  return out;
}

std::vector<const HeldIds*> LibraryIds::formerly_holding(std::string_view id) const {
  std::vector<const HeldIds*> out;
  for (const HeldIds& held : notes)
    if (std::ranges::find(held.former, id) != held.former.end()) out.push_back(&held);
  return out;
}

bool LibraryIds::knows(std::string_view id) const {
  return std::ranges::any_of(notes, [&](const HeldIds& held) {
    return held.own == id || std::ranges::find(held.former, id) != held.former.end();
  });
}

std::optional<CopyName> copy_name(std::string_view file_name) {
  std::string stem = base::text::ascii_lower(file_name);
  if (stem.ends_with(".md")) stem.resize(stem.size() - 3);
  if (stem.find(".sync-conflict-") != std::string::npos) return CopyName::sync_conflict;
  if (stem.find("conflicted copy") != std::string::npos) return CopyName::conflicted_copy;
  if (stem.starts_with("copy of ")) return CopyName::file_manager;
  // A trailing group in parentheses: "(copy)", "(3rd copy)", or a number "(2)", after
  // which a Windows "x - Copy (2)" still names a copy.
  if (stem.ends_with(')')) {
    const auto open = stem.rfind(" (");
    if (open != std::string::npos) {
      const std::string_view inner = std::string_view(stem).substr(open + 2, stem.size() - open - 3);
      if (copy_words(inner)) return CopyName::file_manager;
      if (all_digits(inner)) {
        stem.resize(open);
        if (stem.ends_with(" - copy")) return CopyName::file_manager;
        return CopyName::numbered;
      }
    }
  }
  if (stem.ends_with(" - copy") || stem.ends_with(" copy")) return CopyName::file_manager;
  if (const auto space = stem.rfind(' '); space != std::string::npos && all_digits(stem.substr(space + 1)) &&
                                          std::string_view(stem).substr(0, space).ends_with(" copy"))
    return CopyName::file_manager;
  return std::nullopt;
}

const HeldIds* went_out_for(const std::vector<const HeldIds*>& holders, const HandedId* handed, const fs::path& root) {
  std::vector<const HeldIds*> left = holders;
  const auto narrowed = [&](auto keeps) {
    std::vector<const HeldIds*> kept;
    for (const HeldIds* held : left)
      if (keeps(*held)) kept.push_back(held);
    if (!kept.empty()) left = std::move(kept);
    return left.size() == 1;
  };
  if (left.size() == 1) return left.front();
  if (handed && narrowed([&](const HeldIds& held) { return place_in(root, held.path) == handed->place; }))
    return left.front();
  if (narrowed([](const HeldIds& held) { return !copy_name(held.path.filename().string()); })) return left.front();
  if (handed && !handed->lines.empty() &&
      narrowed([&](const HeldIds& held) { return lines_now(held.path) == handed->lines; }))
    return left.front();
  return nullptr;
}

NoteNamed note_named(const LibraryIds& library, const HandedIds& handed, const fs::path& root, std::string_view id) {
  const HandedId* record = handed.find(id);
  if (auto own = library.holding(id); !own.empty()) return named_by(own, record, root);
  if (record) {
    const fs::path there = path_of_place(root, record->place);
    for (const HeldIds& held : library.notes)
      if (held.path == there && still_the_note(held, *record)) return {NoteNamed::one, held.path};
    if (record->held != id)
      if (auto holders = library.holding(record->held); !holders.empty()) return named_by(holders, record, root);
  }
  return named_by(library.formerly_holding(id), record, root);
}

LibraryIds library_meeting_ids(const fs::path& folder, int depth, const ActiveCorpusBudget& budget) {
  const auto used = budget.usage().files;
  Walk walk;
  walk.cap = budget.max_files > used ? budget.max_files - used : 0;
  walk_folder(folder, depth, walk);
  std::vector<std::optional<HeldIds>> read(walk.notes.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> late{false};
  auto work = [&] {
    for (std::size_t i = next++; i < walk.notes.size(); i = next++) {
      if (budget.deadline_elapsed()) {
        late = true;
        return;
      }
      read[i] = ids_of(walk.notes[i]);
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads && walk.notes.size() > 64; ++t) workers.emplace_back(work);
    work();
  }
  (void)budget.admit(walk.notes.size(), 0, 0);
  LibraryIds out;
  out.whole = !walk.over && !late;
  if (!out.whole)
    spdlog::warn("meeting ids: the library scan stopped after {} notes, at the limit of one scan", walk.notes.size());
  for (auto& held : read)
    if (held) out.notes.push_back(std::move(*held));
  return out;
}

std::optional<std::string> id_for_new_note(const LibraryIds& library, std::string_view text) {
  if (written_meeting_id(text)) return std::nullopt;
  // An id another note holds, or was handed out for before, is never a new note's.
  if (library.whole && !library.knows(facts_meeting_id(text))) return std::nullopt;
  std::set<std::string> taken;
  return unheld_id(library, taken);
}

std::string claimed_new_note(const LibraryIds& library, std::string text) {
  if (const auto id = id_for_new_note(library, text))
    if (auto keyed = with_meeting_id(text, *id)) return std::move(*keyed);
  return text;
}

void add_published(LibraryIds& library, const fs::path& path, std::string_view text) {
  const auto identity = identity_of(path);
  HeldIds held;
  held.path = path;
  if (identity) std::tie(held.device, held.inode) = *identity;
  const auto written = written_meeting_id(text);
  held.written = written.has_value();
  held.facts = facts_meeting_id(text);
  held.own = written ? *written : held.facts;
  held.former = former_meeting_ids(text);
  library.notes.push_back(std::move(held));
}

std::optional<std::string> meeting_id_to_write(const fs::path& root, const fs::path& note, std::string_view text) {
  // The id it holds, whether its facts give it or it writes it: a copy of a note writes
  // the id the note writes, and is told apart from it as two notes of one day are.
  const std::string own = meeting_id(text);
  // A note outside the library (one a copied library was made from) is not one of its
  // notes to tell apart: its copy in the library is the same meeting.
  if (!place_in(root, note)) return std::nullopt;
  const LibraryIds library = library_meeting_ids(root, 0, ActiveCorpusBudget::standard());
  if (!library.whole) {
    spdlog::warn("meeting ids: {} keeps {}, as the library could not be read whole to tell whether another note "
                 "holds it",
                 note.string(), own);
    return std::nullopt;
  }
  const auto identity = identity_of(note);
  const std::vector<const HeldIds*> holders = library.holding(own);
  if (std::ranges::all_of(holders, [&](const HeldIds* held) { return is_note(*held, identity); })) return std::nullopt;
  // The note the id went out for keeps it; every other is a newcomer.
  const HeldIds* owner = went_out_for(holders, read_handed_ids(root).find(own), root);
  std::set<std::string> taken;
  for (const HeldIds* other : holders) {
    if (other == owner || is_note(*other, identity)) continue;
    if (auto done = write_meeting_id(other->path, unheld_id(library, taken), own); !done)
      spdlog::warn("meeting ids: {} keeps {}, which {} holds too: {}", other->path.string(), own, note.string(),
                   done.error().text());
  }
  if (owner && is_note(*owner, identity)) return std::nullopt;
  return unheld_id(library, taken);
}

std::expected<std::string, MarkdownError> claim_meeting_id(const fs::path& root, const fs::path& note) {
  auto text = base::util::read_file(note, note_size_ceiling);
  if (!text) return std::unexpected(MarkdownError(std::move(text.error())));
  const std::string own = meeting_id(*text);
  if (const auto fresh = meeting_id_to_write(root, note, *text)) {
    if (auto written = write_meeting_id(note, *fresh, own); !written) return std::unexpected(written.error());
    // What the note holds now: the fresh id, or one a writer gave it meanwhile.
    auto now = base::util::read_file(note, note_size_ceiling);
    if (!now) return std::unexpected(MarkdownError(std::move(now.error())));
    text = std::move(now);
  }
  std::string id = meeting_id(*text);
  if (auto recorded = record_handed_out(root, {{id, note, *text}}); !recorded)
    spdlog::warn("meeting ids: {} went out for {} without being recorded in {}: {}", id, note.string(),
                 handed_ids_path(root).string(), recorded.error().text());
  return id;
}

}  // namespace orvane::note::markdown
