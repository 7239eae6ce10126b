#include "orvane/agents/mcp_selection.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/note/handed_ids.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/note_identity.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::agents::pellum_mcp {

const json::Record<Selection>& Selection::json_record() {
  static const json::Record<Selection> r{"Selection",
                                         {
                                             json::defaulted("version", &Selection::version),
                                             json::required("meetings", &Selection::meetings),
                                             json::defaulted("ids", &Selection::ids),
                                         }};
  return r;
}

std::string_view message(SelectionError error) {
  switch (error) {
    case SelectionError::Unreadable: return "The list of shared meetings could not be read.";
    case SelectionError::Invalid: break;
  }
  return "The list of shared meetings is invalid. Nothing is shared.";
}

std::string describe(const SelectionFailure& failure, std::string_view shown) {
  return fmt::format("the selection file {} {}: {}", shown,
                     failure.error == SelectionError::Unreadable ? "could not be read" : "is not valid", failure.reason);
}

std::string message(const SelectionFailure& failure, std::string_view shown) {
  std::string described = describe(failure, shown);
  described.front() = 'T';
  return fmt::format("{} {}.", message(failure.error), described);
}

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string McpError::text() const {
  return std::visit(
      overloaded{
          [](const SelectionFile& e) { return message(e.failure, e.shown); },
          [](const InvalidSelectionPath&) { return std::string("Invalid MCP selection path"); },
          [](const BadArgument& e) { return e.message; },
          [](const OutsideSchema& e) { return e.message; },
          [](const NotShared&) {
            return std::string("This meeting is not shared with AI apps. The person can share it in Pellum.");
          },
          [](const SharedUnderOtherIds&) {
            return std::string(
                "This id named more than one shared meeting, and each is now shared under an id of its own. Pass "
                "meeting_id from list_meetings or search_meetings.");
          },
          [](const MeetingUnreadable& e) {
            if (!e.left_out.empty()) return "This shared meeting cannot be read: " + e.left_out + ".";
            return std::string(
                "This shared meeting cannot be read right now (it may have been moved, deleted or marked "
                "restricted).");
          },
          [](const SharingTurnedOff&) { return std::string("Sharing for this meeting was turned off during the read."); },
          [](const ChangedDuringRead&) {
            return std::string("The meeting changed while it was being read. Try again.");
          },
          [](const UnknownTool& e) {
            return "Unknown tool \u201c" + e.name +
                   "\u201d. Pellum offers list_meetings, search_meetings and get_meeting, all read-only.";
          },
          [](const ConfirmationsUnreadable& e) { return e.message; },
          [](const Io& e) { return e.error.text(); },
      },
      value);
}

const IoError* McpError::cause() const {
  const auto* io = std::get_if<Io>(&value);
  return io ? &io->error : nullptr;
}

namespace {

std::unexpected<SelectionFailure> invalid(std::string reason) {
  return std::unexpected(SelectionFailure{SelectionError::Invalid, std::move(reason)});
}

std::unexpected<SelectionFailure> unreadable(std::string reason) {
  return std::unexpected(SelectionFailure{SelectionError::Unreadable, std::move(reason)});
}

// The first entry that is not an absolute path, by its place and as the file holds it
// (quoted as JSON, so no byte of it reaches a terminal raw), and how many more are not.
std::optional<std::string> relative_entries(const std::vector<std::string>& meetings) {
  const auto relative = [](const std::string& m) { return !m.starts_with('/'); };
  const auto first = std::ranges::find_if(meetings, relative);
  if (first == meetings.end()) return std::nullopt;
  const auto place = first - meetings.begin() + 1;
  std::string reason =
      first->empty()
          ? fmt::format("entry {} of \"meetings\" is empty", place)
          : fmt::format("entry {} of \"meetings\", {}, is not an absolute path beginning with \"/\"", place,
                        nlohmann::json(*first).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (const auto more = std::count_if(first + 1, meetings.end(), relative); more > 0)
    reason += fmt::format(" ({} more {} empty or relative)", more, more == 1 ? "is" : "are");
  return reason;
}

}  // namespace

std::expected<Selection, SelectionFailure> parse_selection(std::string_view bytes) {
  auto selection = json::read<Selection>(bytes);
  if (!selection) return invalid(fmt::format("it does not read as a selection ({})", selection.error().text()));
  const auto& meetings = selection->meetings;
  if (meetings.size() > selection_limit)
    return invalid(fmt::format("it lists {} meetings, over the limit of {}", meetings.size(), selection_limit));
  if (auto relative = relative_entries(meetings)) return invalid(std::move(*relative));
  return std::move(*selection);
}

std::expected<Selection, SelectionFailure> read_selection(const std::filesystem::path& path) {
  const std::string too_large = fmt::format("it is larger than the {} MiB limit", selection_size_limit >> 20);
  // Not following a link: what is shared with AI apps is what the file itself says.
  const base::util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    const int error = errno;
    struct stat entry {};
    if (error == ENOENT) return Selection{};
    if (error == ELOOP && ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
      return unreadable("it is a link, and the selection is read only from a regular file");
    if (error == ENXIO) return unreadable("it is not a regular file");  // a socket
    return unreadable(IoError::from_errno(error).text());
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return unreadable(IoError::last_os_error().text());
  if (S_ISDIR(status.st_mode)) return unreadable("it is a folder");
  if (!S_ISREG(status.st_mode)) return unreadable("it is not a regular file");
  if (static_cast<std::uintmax_t>(status.st_size) > selection_size_limit) return unreadable(too_large);
  auto bytes = base::util::read_fd(file.get(), selection_size_limit);
  if (!bytes) return unreadable(bytes.error().kind() == IoErrorKind::FileTooLarge ? too_large : bytes.error().text());
  return parse_selection(*bytes);
}

namespace fs = std::filesystem;

std::optional<std::string> nothing_shared_notice(const fs::path& path, std::string_view shown) {
  const auto selection = read_selection(path);
  if (selection && !selection->meetings.empty()) return std::nullopt;
  std::error_code ec;
  std::string why;
  if (!selection)
    why = describe(selection.error(), shown);
  else if (!fs::exists(fs::symlink_status(path, ec)))
    why = fmt::format("there is no selection file {}", shown);
  else
    why = fmt::format("the selection file {} lists none", shown);
  // This build has no command that shares one meeting; the demo's setup writes a file.
  return fmt::format("No meeting is shared with AI apps: {}. Meetings are shared by listing their notes there as "
                     "{{\"meetings\": [\"/absolute/path/note.md\"]}} (at most 100); `pellum setup --demo` writes one "
                     "for the demo corpus.",
                     why);
}

fs::path default_selection_path() {
  if (auto chosen = base::path_variable("PELLUM_MCP_SELECTION")) return *chosen;
  fs::path home;
  if (const char* env = std::getenv("HOME"); env && *env) home = env;
  else if (auto account = platform::account_home_dir()) home = *account;
  else home = "/nonexistent";
  return home / ".pellum" / "mcp-selection.json";
}

std::string selection_text(const Selection& selection) {
  nlohmann::ordered_json j;
  j["version"] = 2;
  j["meetings"] = selection.meetings;
  if (!selection.ids.empty()) j["ids"] = selection.ids;
  return j.dump(2);
}

std::expected<void, McpError> write_selection_at(const fs::path& path, const Selection& selection) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (path.empty() || !path.has_filename()) return std::unexpected(McpError::InvalidSelectionPath{});
  if (auto made = base::util::make_dirs(parent, 0700); !made) return std::unexpected(std::move(made.error()));
  if (auto written = base::util::write_atomic(path, selection_text(selection)); !written)
    return std::unexpected(std::move(written.error()));
  return {};
}

namespace {

// base, base-2, base-3, ...: the first that `taken` does not hold.
std::string unique_id(const std::string& base, const std::set<std::string>& taken) {
  if (!taken.contains(base)) return base;
  for (std::size_t n = 2;; ++n)
    if (auto candidate = base + "-" + std::to_string(n); !taken.contains(candidate)) return candidate;
}

}  // namespace

std::string short_digest(std::string_view bytes) { return note::evidence::evidence_hash(bytes).substr(0, 16); }

std::string derive_meeting_id(std::string_view note_text) { return note::markdown::meeting_id(note_text); }

std::string assign_meeting_id(const Selection& selection, const std::string& path, std::string_view note_text) {
  if (auto stored = selection.ids.find(path); stored != selection.ids.end()) return stored->second;
  std::set<std::string> taken;
  for (const auto& [other, id] : selection.ids)
    if (other != path) taken.insert(id);
  return unique_id(derive_meeting_id(note_text), taken);
}

namespace {

// The note's title as its front matter writes it, trimmed; empty without one.
std::string title_of(std::string_view note_text) {
  const auto block = note::markdown::top_level_lines(note::markdown::split_frontmatter(note_text).frontmatter);
  const auto title = note::markdown::extract_field(block, "title");
  return title ? base::text::trimmed_valid_utf8(*title) : std::string();
}

// What an entry whose id another holds is offered under: a digest of that id and the
// note's title, which neither a rename, a move nor a change of the selection alters.
std::string contested_form(std::string_view id, std::string_view title) {
  std::string fed = "pellum-mcp-shared-v1";
  fed += '\0';
  fed += id;
  fed += '\0';
  fed += title;
  return short_digest(fed);
}

}  // namespace

namespace {

namespace md = note::markdown;

// Whether the note at `path`, read as `text`, is the one shared under `id`: it holds the
// id (a suffix aside) or held it, or the id was handed out for the note at that place
// (which a link there is too, never followed to another note).
bool shared_there(const md::HandedIds& handed, const fs::path& root, const std::string& path, std::string_view text,
                  std::string_view id) {
  const std::string_view base = id.substr(0, id.find('-'));
  if (derive_meeting_id(text) == base) return true;
  const std::vector<std::string> former = md::former_meeting_ids(text);
  if (std::ranges::find(former, base) != former.end()) return true;
  const md::HandedId* record = handed.find(id);
  return record && md::place_in(root, path) == record->place;
}

// The form the AI apps were given last for the meeting whose note holds `own` now (a
// digest for one of two notes of one day, a suffix): an id other than `own` handed out
// while its note held it, unless `taken` holds it.
const md::HandedId* offered_as_form(const md::HandedIds& handed, const fs::path& root, std::string_view own,
                                    const std::set<std::string>& taken) {
  const md::HandedId* latest = nullptr;
  for (const md::HandedId& record : handed.ids)
    if (record.held == own && record.id != own && !taken.contains(record.id) && (!latest || record.at > latest->at) &&
        md::names_its_holder(root, record))
      latest = &record;
  return latest;
}

// Whether the note at `path`, which holds `own`, needs no claim: it writes its id, and
// that id went out for it where it lies.
bool settled(const md::HandedIds& handed, const fs::path& root, const std::string& path, std::string_view text) {
  const auto written = md::written_meeting_id(text);
  if (!written) return false;
  const md::HandedId* record = handed.find(*written);
  return record && record->held == *written && md::place_in(root, path) == record->place;
}

// An entry being offered: its note's text where one was read, and whether that note is
// known to be the entry's (so what it is offered under is recorded as handed out for it).
struct Reading {
  std::optional<std::string> text;
  bool known = false;
  std::optional<std::string> own;  // its own id, when it is offered under that or a form of it (no stored one)
};

std::optional<std::string> note_text(const std::string& path) {
  auto text = base::util::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::vector<SelectedMeeting> select_meetings(const Selection& selection, const fs::path& meetings_dir) {
  md::IdClaims claims(meetings_dir);
  const md::HandedIds& handed = claims.handed();
  std::set<std::string> seen, found;
  std::vector<SelectedMeeting> out;
  std::vector<Reading> read;
  for (const auto& listed : selection.meetings) {
    if (!seen.insert(listed).second) continue;
    SelectedMeeting entry{listed, {}};
    Reading reading{note_text(listed)};
    const auto place = md::place_in(meetings_dir, listed);
    const auto stored = selection.ids.find(listed);
    // The id the entry's note is found by when the note at its path is not the one.
    std::optional<std::string> sought;
    if (stored != selection.ids.end()) {
      entry.id = stored->second;
      reading.known = place && reading.text && shared_there(handed, meetings_dir, listed, *reading.text, entry.id);
      if (!reading.known) sought = entry.id;
    } else if (reading.text) {
      reading.known = place.has_value();
      // A note outside the meetings folder (a library copied, the settings pointing at
      // the copy) is the one of its id within it.
      if (!place) sought = derive_meeting_id(*reading.text);
    } else if (const auto was = place ? place : handed.place_ending(listed)) {
      // Gone from its place, or listed where the library lay before it was copied or its
      // folder moved: found by the id handed out for the note there.
      if (const auto before = handed.at_place(*was, true); !before.empty()) sought = before.front()->id;
    }
    if (sought) {
      const md::NoteNamed named = claims.library().whole ? claims.named(*sought) : md::NoteNamed{};
      if (named.kind == md::NoteNamed::one) {
        entry.path = named.path.string();
        reading.text = note_text(entry.path);
        reading.known = reading.text.has_value();
      } else if (named.kind == md::NoteNamed::several) {
        for (const fs::path& holder : named.paths) entry.holders.push_back(holder.string());
        if (entry.id.empty()) entry.id = *sought;
      } else if (place && reading.text && stored != selection.ids.end()) {
        // No note holds the id it was shared under: the one at its path is still it.
        reading.known = true;
      }
    }
    entry.found = reading.known || !entry.holders.empty();
    // Found nowhere: still named by the id it was sought by, so an app asking for it is told why.
    if (!entry.found && sought && entry.id.empty()) entry.id = *sought;
    // Two entries that find one note (its old name and its new one) are one meeting.
    if (!found.insert(entry.path).second) continue;
    if (entry.path != listed) entry.listed = listed;
    if (const auto now = md::place_in(meetings_dir, entry.path); now && reading.known)
      entry.archived = md::archived_place(*now);
    // The id goes out written in the note, told apart from any copy that holds it too.
    if (reading.known && reading.text && !entry.archived && md::place_in(meetings_dir, entry.path) &&
        !settled(handed, meetings_dir, entry.path, *reading.text)) {
      if (auto claimed = claims.claim(entry.path, *reading.text)) {
        reading.text = note_text(entry.path);
      } else if (const md::IdContested* contested = claimed.error().contested()) {
        for (const fs::path& holder : contested->holders) entry.holders.push_back(holder.string());
        if (entry.id.empty()) entry.id = contested->id;
        reading.known = false;
      } else {
        spdlog::warn("meeting ids: {} is offered under the id it holds, as it could not be given one of its own: {}",
                     entry.path, claimed.error().text());
      }
    }
    if (reading.known && reading.text && stored == selection.ids.end()) reading.own = derive_meeting_id(*reading.text);
    out.push_back(std::move(entry));
    read.push_back(std::move(reading));
  }
  // An entry is offered under its stored id; else under the form the apps were given for
  // its meeting before, whatever joined or left the list or changed in its note since;
  // else under its note's own id, which the claim made its own. Only where the library
  // could not be read whole may two entries hold one: the later is offered under its
  // path's digest, as an entry whose note was found nowhere is.
  std::set<std::string> taken;
  for (const auto& [path, id] : selection.ids) taken.insert(id);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!read[i].own) continue;
    const md::HandedId* form = offered_as_form(handed, meetings_dir, *read[i].own, taken);
    out[i].id = form ? form->id : *read[i].own;
    if (!taken.insert(out[i].id).second) out[i].id.clear();
  }
  for (SelectedMeeting& entry : out)
    if (entry.id.empty()) entry.id = short_digest(entry.path);
  std::vector<md::HandingOut> handing;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (read[i].known && read[i].text) handing.push_back({out[i].id, out[i].path, *read[i].text});
  if (auto recorded = md::record_handed_out(meetings_dir, handing); !recorded)
    spdlog::warn("meeting ids: the ids offered to AI apps were not recorded in {}: {}",
                 md::handed_ids_path(meetings_dir).string(), recorded.error().text());
  return out;
}

std::vector<SelectedMeeting> offered_before(const std::vector<SelectedMeeting>& entries, std::string_view id,
                                            bool held_ids) {
  std::vector<SelectedMeeting> out;
  for (const SelectedMeeting& entry : entries) {
    bool named = short_digest(entry.path) == id || (!entry.listed.empty() && short_digest(entry.listed) == id);
    if (auto text = base::util::read_file(entry.path); text && !named) {
      std::vector<std::string> ids = md::former_meeting_ids(*text);
      ids.insert(ids.begin(), derive_meeting_id(*text));
      const std::string title = title_of(*text);
      named = std::ranges::any_of(ids, [&](const std::string& own) {
        return contested_form(own, title) == id || (held_ids && own == id);
      });
    }
    if (named) out.push_back(entry);
  }
  return out;
}

SharedLookup shared_meeting_named(const std::vector<SelectedMeeting>& entries, const fs::path& meetings_dir,
                                  std::string_view id, bool held_ids) {
  if (auto entry = std::ranges::find(entries, id, &SelectedMeeting::id); entry != entries.end())
    return {SharedNamed::one, &*entry};
  const md::LibraryIds library = md::library_meeting_ids(meetings_dir, 0, md::ActiveCorpusBudget::standard());
  if (library.whole) {
    md::NoteNamed named = md::note_named(library, md::read_handed_ids(meetings_dir), meetings_dir, id);
    // Notes that each hold an id of their own now are shared each under it; two that hold
    // this one, nothing telling them apart, are named.
    if (named.kind == md::NoteNamed::several)
      return {SharedNamed::several, nullptr, named.former ? std::vector<fs::path>{} : std::move(named.paths)};
    if (named.kind == md::NoteNamed::one)
      for (const SelectedMeeting& entry : entries)
        if (base::util::same_path(entry.path, named.path)) return {SharedNamed::one, &entry};
  }
  const auto before = offered_before(entries, id, held_ids);
  if (before.size() > 1) return {SharedNamed::several};
  if (before.empty()) return {};
  return {SharedNamed::one, &*std::ranges::find(entries, before.front())};
}

}  // namespace orvane::agents::pellum_mcp
