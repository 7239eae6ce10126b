// Reading every note's ids, and giving a note an id of its own where another holds it.
#include "orvane/note/library_meeting_ids.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <tuple>

#include <spdlog/spdlog.h>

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
  const LibraryIds library = library_meeting_ids(root, 0, ActiveCorpusBudget::standard());
  if (!library.whole) {
    spdlog::warn("meeting ids: {} keeps {}, as the library could not be read whole to tell whether another note "
                 "holds it",
                 note.string(), own);
    return std::nullopt;
  }
  const auto identity = identity_of(note);
  std::vector<const HeldIds*> others = library.holding(own);
  std::erase_if(others, [&](const HeldIds* held) { return is_note(*held, identity); });
  if (others.empty()) return std::nullopt;
  std::set<std::string> taken;
  for (const HeldIds* other : others)
    if (auto done = write_meeting_id(other->path, unheld_id(library, taken), own); !done)
      spdlog::warn("meeting ids: {} keeps {}, which {} holds too: {}", other->path.string(), own, note.string(),
                   done.error().text());
  return unheld_id(library, taken);
}

std::expected<std::string, MarkdownError> claim_meeting_id(const fs::path& root, const fs::path& note) {
  auto text = base::util::read_file(note, note_size_ceiling);
  if (!text) return std::unexpected(MarkdownError(std::move(text.error())));
  const std::string own = meeting_id(*text);
  const auto fresh = meeting_id_to_write(root, note, *text);
  if (!fresh) return own;
  if (auto written = write_meeting_id(note, *fresh, own); !written)
    return std::unexpected(written.error());
  // What the note holds now: the fresh id, or one a writer gave it meanwhile.
  auto now = base::util::read_file(note, note_size_ceiling);
  if (!now) return std::unexpected(MarkdownError(std::move(now.error())));
  return meeting_id(*now);
}

}  // namespace orvane::note::markdown
