// Reading every note's ids, and giving a note an id of its own where another holds it.
#include "orvane/note/library_meeting_ids.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/controls.hpp"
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

NoteNamed named_by(const std::vector<const HeldIds*>& holders, const HandedId* handed, const fs::path& root) {
  if (holders.empty()) return {};
  const std::vector<const HeldIds*> left = went_out_for(holders, handed, root);
  if (left.size() == 1) return {NoteNamed::one, left.front()->path};
  NoteNamed out{NoteNamed::several, {}};
  for (const HeldIds* held : left) out.paths.push_back(held->path);
  std::ranges::sort(out.paths);  // named the same on every road, whatever order the folder lists
  return out;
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

std::vector<const HeldIds*> went_out_for(const std::vector<const HeldIds*>& holders, const HandedId* handed,
                                         const fs::path& root) {
  std::vector<const HeldIds*> left = holders;
  const auto narrowed = [&](auto keeps) {
    std::vector<const HeldIds*> kept;
    for (const HeldIds* held : left)
      if (keeps(*held)) kept.push_back(held);
    if (!kept.empty()) left = std::move(kept);
    return left.size() == 1;
  };
  if (left.size() <= 1) return left;
  if (handed && narrowed([&](const HeldIds& held) { return place_in(root, held.path) == handed->place; })) return left;
  if (narrowed([](const HeldIds& held) { return held.written; })) return left;
  narrowed([](const HeldIds& held) { return !copy_name(held.path.filename().string()); });
  return left;
}

NoteNamed note_named(const LibraryIds& library, const HandedIds& handed, const fs::path& root, std::string_view id) {
  const HandedId* record = handed.find(id);
  if (auto own = library.holding(id); !own.empty()) return named_by(own, record, root);
  if (record && record->held != id && names_its_holder(root, *record))
    if (auto holders = library.holding(record->held); !holders.empty()) return named_by(holders, record, root);
  NoteNamed before = named_by(library.formerly_holding(id), record, root);
  before.former = before.kind == NoteNamed::several;
  return before;
}

bool names_its_holder(const fs::path& root, const HandedId& handed) {
  const auto text = base::util::read_file(path_of_place(root, handed.place), note_size_ceiling);
  return !text || meeting_id(*text) == handed.held;
}

std::string contested_text(const IdContested& contested, const fs::path& root) {
  std::string names;
  for (std::size_t i = 0; i < contested.holders.size(); ++i) {
    const fs::path& path = contested.holders[i];
    const std::string shown = place_in(root, path).value_or(base::text::to_valid_utf8(path.native()));
    names += i == 0 ? "" : i + 1 == contested.holders.size() ? " and " : ", ";
    names += "\u201c" + base::text::escape_controls(shown) + "\u201d";
  }
  return fmt::format("the id {} went out for one meeting, and {} notes hold it, {}, which nothing tells apart (a copy "
                     "that kept the meeting's id, a backup, a note moved since): neither is given out under it until "
                     "one is removed, or named as a copy (\u201c\u2026 (copy).md\u201d)",
                     contested.id, contested.holders.size(), names);
}

std::string ClaimError::text() const {
  if (const IdContested* held = contested()) return contested_text(*held, root);
  return std::get<MarkdownError>(value).text();
}

const IdContested* ClaimError::contested() const { return std::get_if<IdContested>(&value); }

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

// What settling the note's id leaves: the note keeps the id it holds, or is to hold
// `fresh`, which the caller writes.
struct IdClaims::Settled {
  std::string own;
  std::optional<std::string> fresh;
  bool whole = true;  // the library was read whole, so the id the note keeps is its own
};

IdClaims::IdClaims(fs::path root) : root_(std::move(root)), handed_(read_handed_ids(root_)) {}

const LibraryIds& IdClaims::library() {
  if (!library_) library_ = library_meeting_ids(root_, 0, ActiveCorpusBudget::standard());
  return *library_;
}

NoteNamed IdClaims::named(std::string_view id) { return note_named(library(), handed_, root_, id); }

std::string IdClaims::own_id_for(const fs::path& note, const std::string& old) {
  const LibraryIds& ids = library();
  // A form that went out for this note where it lies (the AI apps were given one for each
  // of two notes their facts could not tell apart) becomes its own, so the form and the
  // note's id stay one.
  if (const auto place = place_in(root_, note))
    for (const HandedId* record : handed_.at_place(*place))
      if (record->held == old && record->id != old && is_meeting_id(record->id) && !ids.knows(record->id) &&
          taken_.insert(record->id).second)
        return record->id;
  return unheld_id(ids, taken_);
}

void IdClaims::given(const fs::path& note, const std::string& old, const std::string& now) {
  const auto place = place_in(root_, note);
  if (library_ && place)
    for (HeldIds& held : library_->notes)
      if (held.own == old && place_in(root_, held.path) == place) {
        held.own = now;
        held.written = true;
        // Written through a sibling renamed over it: the note is another file now.
        if (const auto identity = identity_of(held.path)) std::tie(held.device, held.inode) = *identity;
      }
  if (!place || old == now) return;
  if (auto followed = follow_new_id(root_, *place, old, now, &handed_); !followed)
    spdlog::warn("meeting ids: the forms handed out for {} were not told its new id {}: {}", note.string(), now,
                 followed.error().text());
}

std::expected<IdClaims::Settled, IdContested> IdClaims::settle(const fs::path& note, std::string_view text) {
  // The id it holds, whether its facts give it or it writes it: a copy of a note writes
  // the id the note writes, and is told apart from it as two notes of one day are.
  const std::string own = meeting_id(text);
  // A note outside the library (one a copied library was made from) is not one of its
  // notes to tell apart: its copy in the library is the same meeting.
  if (!place_in(root_, note)) return Settled{own, std::nullopt, false};
  library();
  if (!library_->whole) {
    spdlog::warn("meeting ids: {} keeps {}, as the library could not be read whole to tell whether another note "
                 "holds it",
                 note.string(), own);
    return Settled{own, std::nullopt, false};
  }
  const auto identity = identity_of(note);
  // This note as the library holds it, or as read now when the scan does not reach it.
  HeldIds* self = nullptr;
  std::optional<HeldIds> apart;
  std::vector<HeldIds*> holders;
  for (HeldIds& held : library_->notes)
    if (held.own == own) {
      holders.push_back(&held);
      if (is_note(held, identity)) self = &held;
    }
  if (!self) {
    apart = ids_of(note);
    if (!apart) return Settled{own, std::nullopt, false};
    holders.push_back(self = &*apart);
  }
  if (holders.size() == 1) return Settled{own, std::nullopt};
  const HandedId* record = handed_.find(own);
  const std::vector<const HeldIds*> left = went_out_for({holders.begin(), holders.end()}, record, root_);
  const auto among = [&](const HeldIds* held) { return std::ranges::find(left, held) != left.end(); };
  // Nothing tells which note an id that went out names: none is picked, nothing written
  // in them (a note named as a copy among the holders is still told its own id).
  const bool contested = record && left.size() > 1;
  if (contested && among(self)) {
    IdContested out{own, {}};
    for (const HeldIds* held : left) out.holders.push_back(held->path);
    std::ranges::sort(out.holders);
    return std::unexpected(std::move(out));
  }
  // The one it went out for keeps it; every other note is a newcomer (all of them, when
  // it never went out and no name tells a copy).
  const HeldIds* owner = left.size() == 1 ? left.front() : nullptr;
  for (HeldIds* other : holders) {
    if (other == owner || other == self || (contested && among(other))) continue;
    const fs::path path = other->path;
    const std::string id = own_id_for(path, own);
    if (auto done = write_meeting_id(path, id, own); !done) {
      spdlog::warn("meeting ids: {} keeps {}, which {} holds too: {}", path.string(), own, note.string(),
                   done.error().text());
      continue;
    }
    given(path, own, id);
  }
  if (owner == self) return Settled{own, std::nullopt};
  return Settled{own, own_id_for(note, own)};
}

std::optional<std::string> IdClaims::id_to_write(const fs::path& note, std::string_view text) {
  auto settled = settle(note, text);
  if (!settled) {
    spdlog::warn("meeting ids: {} keeps {}: {}", note.string(), settled.error().id,
                 contested_text(settled.error(), root_));
    return std::nullopt;
  }
  if (settled->fresh) given(note, settled->own, *settled->fresh);
  return settled->fresh;
}

std::expected<std::string, ClaimError> IdClaims::claim(const fs::path& note, std::string_view text, bool carried) {
  auto settled = settle(note, text);
  if (!settled) return std::unexpected(ClaimError{std::move(settled.error()), root_});
  std::string now(text);
  // The id goes out written in its note, so the note carries it wherever it goes.
  std::optional<std::string> write = settled->fresh;
  if (!write && carried && settled->whole && !written_meeting_id(text)) write = settled->own;
  if (write) {
    if (auto written = write_meeting_id(note, *write, settled->own); !written) {
      if (settled->fresh) return std::unexpected(ClaimError{std::move(written.error()), root_});
      // A note whose front matter has no place for it still goes out under its id.
      spdlog::info("meeting ids: {} goes out under {} without carrying it: {}", note.string(), settled->own,
                   written.error().text());
    }
    // What the note holds now: the id, or one a writer gave it meanwhile.
    auto reread = base::util::read_file(note, note_size_ceiling);
    if (!reread) return std::unexpected(ClaimError{MarkdownError(std::move(reread.error())), root_});
    now = std::move(*reread);
    if (written_meeting_id(now) == write) given(note, settled->own, *write);
  }
  std::string id = meeting_id(now);
  if (auto recorded = record_handed_out(root_, {{id, note, now}}, &handed_); !recorded)
    spdlog::warn("meeting ids: {} went out for {} without being recorded in {}: {}", id, note.string(),
                 handed_ids_path(root_).string(), recorded.error().text());
  return id;
}

std::optional<std::string> meeting_id_to_write(const fs::path& root, const fs::path& note, std::string_view text) {
  return IdClaims(root).id_to_write(note, text);
}

std::expected<std::string, ClaimError> claim_meeting_id(const fs::path& root, const fs::path& note, bool carried) {
  auto text = base::util::read_file(note, note_size_ceiling);
  if (!text) return std::unexpected(ClaimError{MarkdownError(std::move(text.error())), root});
  return IdClaims(root).claim(note, *text, carried);
}

}  // namespace orvane::note::markdown
