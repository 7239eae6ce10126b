// `tools/call`: the tool-result shape, the shared meetings of one call (the selection
// read before and after the notes, every note through the authorized read), and the
// two tools that browse and read meetings.
#include "mcp_tools.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "orvane/agents/mcp_content.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "mcp_text.hpp"
#include "orvane/base/expand_home.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/controls.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/note/names.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::agents::pellum_mcp {

namespace fs = std::filesystem;

namespace {

void apply_confirmations(const Server& server, SharedMeeting& meeting) {
  if (!server.load_confirmations) return;
  const fs::path store = base::overlays::orvane_home_dir() / "overlays.db";
  std::error_code ec;
  if (!fs::exists(store, ec)) return;
  auto confirmations = server.load_confirmations(store, meeting.path, meeting.text);
  if (confirmations) {
    speakers::overlays::apply_speaker_confirmations(meeting.frontmatter.speaker_map, confirmations->kept);
    meeting.set_aside = std::move(confirmations->set_aside);
    return;
  }
  // The meeting is still shared with the note's own names; the log says why.
  spdlog::warn("speaker confirmations were left out of the shared meeting store={} note={} error={}", store.string(),
               meeting.path.string(), confirmations.error().text());
}

// The fresh selection still names this meeting under its id, at the same file: paths
// compared in canonical form, since the selection may name a note through a link.
bool still_shared(const std::vector<SelectedMeeting>& fresh, const SharedMeeting& meeting) {
  for (const auto& entry : fresh) {
    if (entry.id != meeting.meeting_id) continue;
    std::error_code ec;
    const fs::path canonical = fs::canonical(entry.path, ec);
    if (!ec && base::util::same_path(canonical, meeting.path)) return true;
  }
  return false;
}

// What is said of a shared meeting whose note was moved into the archive: it is no
// longer shared, and how to share it again.
std::string archived_note(const SelectedMeeting& entry) {
  return fmt::format("{}: moved into the archive, so it is no longer shared; move it back out of the archive to share "
                     "it again",
                     base::text::escape_controls(entry.path));
}

std::expected<std::vector<SelectedMeeting>, McpError> selected(const Server& server) {
  auto selection = read_selection(server.selection_path);
  if (!selection)
    return std::unexpected(McpError::SelectionFile{std::move(selection.error()), base::home_shortened(server.selection_path)});
  return select_meetings(*selection, server.config.output_dir);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// "%Y-%m-%d": a real calendar date, nothing else around it.
std::optional<std::tuple<int, int, int>> parse_day(std::string_view text) {
  int y = 0, m = 0, d = 0;
  const char* end = text.data() + text.size();
  auto field = [&](const char* from, int& out, std::size_t max_digits) -> const char* {
    auto [ptr, ec] = std::from_chars(from, end, out);
    if (ec != std::errc() || ptr == from || static_cast<std::size_t>(ptr - from) > max_digits || *from == '-' ||
        *from == '+')
      return nullptr;
    return ptr;
  };
  const char* at = field(text.data(), y, 4);
  if (!at || at == end || *at != '-') return std::nullopt;
  at = field(at + 1, m, 2);
  if (!at || at == end || *at != '-') return std::nullopt;
  at = field(at + 1, d, 2);
  if (!at || at != end) return std::nullopt;
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > days[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  return std::tuple{y, m, d};
}

// Empty text sets no bound; a date of another type would be a filter silently dropped.
std::expected<std::optional<std::tuple<int, int, int>>, McpError> date_bound(const Message& arguments,
                                                                            const char* key) {
  const std::string rule = std::string(key) + " must be a date like 2026-10-21.";
  auto text = text_argument(arguments, key, rule);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text || (*text)->empty()) return std::nullopt;
  auto day = parse_day(**text);
  if (!day) return std::unexpected(McpError::BadArgument{rule});
  return day;
}

std::expected<std::uint64_t, McpError> cursor_offset(const Message& arguments) {
  constexpr std::string_view invalid = "Invalid cursor. Pass next_cursor from the previous call unchanged.";
  auto given = text_argument(arguments, "cursor", invalid);
  if (!given) return std::unexpected(std::move(given.error()));
  if (!*given || (*given)->empty()) return 0;
  const std::string& cursor = **given;
  if (!cursor.starts_with("o:") || cursor.size() == 2) return std::unexpected(McpError::BadArgument{std::string(invalid)});
  std::uint64_t offset = 0;
  const char* begin = cursor.data() + 2;
  const char* end = cursor.data() + cursor.size();
  auto [ptr, ec] = std::from_chars(begin, end, offset);
  if (ec != std::errc() || ptr != end) return std::unexpected(McpError::BadArgument{std::string(invalid)});
  return offset;
}

bool matches_words(const SharedMeeting& meeting, const std::string& folded_query) {
  const auto& fm = meeting.frontmatter;
  const std::string haystack = fold_text(fm.title + " " + join(fm.attendees, " ") + " " + join(fm.people, " "));
  for (auto word : base::text::split_white_space(folded_query))
    if (haystack.find(word) == std::string::npos) return false;
  return true;
}

// The sections asked for, in reading order, every name once; none when the arguments
// leave the choice to the meeting.
std::expected<std::optional<std::vector<std::string>>, McpError> requested_sections(const Message& arguments) {
  const Message* requested = argument(arguments, "sections");
  if (!requested || requested->is_null()) return std::nullopt;
  if (!requested->is_array())
    return std::unexpected(McpError::OutsideSchema{"sections must be a list of section names."});
  std::vector<bool> wanted(section_names.size(), false);
  for (const auto& element : *requested) {
    const std::string name = element.is_string() ? element.get<std::string>() : std::string();
    const auto found = std::find(section_names.begin(), section_names.end(), name);
    if (found == section_names.end()) {
      std::string list;
      for (auto section : section_names) list += (list.empty() ? "" : ", ") + std::string(section);
      return std::unexpected(McpError::OutsideSchema{"Unknown section \u201c" + name + "\u201d. Use: " + list + "."});
    }
    wanted[static_cast<std::size_t>(found - section_names.begin())] = true;
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < section_names.size(); ++i)
    if (wanted[i]) out.emplace_back(section_names[i]);
  return out;
}

// Left to the meeting: everything but the transcript, or the transcript when that is all.
std::vector<std::string> default_sections(const SharedMeeting& meeting) {
  std::vector<std::string> out;
  for (auto& name : available_sections(meeting))
    if (name != "transcript") out.push_back(name);
  return out.empty() ? available_sections(meeting) : out;
}

Answer string_array(const std::vector<std::string>& items) {
  Answer out = Answer::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

std::expected<speakers::overlays::SourceConfirmations, McpError> stored_confirmations(const fs::path& store,
                                                                                    const fs::path& note,
                                                                                    std::string_view text) {
  auto loaded = speakers::overlays::confirmations_on_source_at(store, note, text, graph::overlays::stored_confirmations);
  if (!loaded) return std::unexpected(McpError::ConfirmationsUnreadable{loaded.error().text()});
  return std::move(*loaded);
}

std::vector<std::string> available_sections(const SharedMeeting& meeting) {
  std::vector<std::string> out;
  for (auto name : section_names)
    if (auto found = meeting.sections.find(std::string(name)); found != meeting.sections.end() && !found->second.empty())
      out.emplace_back(name);
  return out;
}

std::optional<SharedMeeting> load_shared_meeting(const Server& server, const std::string& path,
                                                 const std::string& meeting_id) {
  auto snapshot = search::read_authorized_meeting(path, server.config, false);
  if (!snapshot) return std::nullopt;
  SharedMeeting meeting;
  meeting.frontmatter = std::move(snapshot->frontmatter);
  meeting.meeting_id = meeting_id;
  meeting.path = std::move(snapshot->path);
  meeting.text = std::move(snapshot->content);
  meeting.revision = short_digest(meeting.text);
  const auto split = note::markdown::split_frontmatter(meeting.text);
  meeting.sections = meeting_content(split.body, meeting.frontmatter);
  const auto stored = note::markdown::extract_field(split.frontmatter, "date");
  std::optional<base::timefmt::DateTime> as_written;
  if (stored) {
    if (auto dt = base::timefmt::parse_rfc3339(base::text::trim_white_space(base::text::to_valid_utf8(*stored))))
      as_written = *dt;
  }
  meeting.date = as_written ? *as_written : meeting.frontmatter.date;
  apply_confirmations(server, meeting);
  return meeting;
}

namespace {

// A listed meeting the server does not serve: the note it names (empty where the name
// is not given to the apps) and why.
struct Unserved {
  std::string note;
  std::string why;
  std::string left_out() const { return note.empty() ? why : note + ": " + why; }
};

// Why the entry is not served; none when it is. `read` is its note as read now, when it
// read.
std::optional<Unserved> unserved(const Server& server, const SelectedMeeting& entry,
                                 const std::expected<search::AuthorizedMeetingSnapshot, SearchError>& read) {
  const auto shown = [](const std::string& path) { return base::text::escape_controls(base::text::to_valid_utf8(path)); };
  const std::string listed = shown(entry.listed.empty() ? entry.path : entry.listed);
  if (!entry.holders.empty()) {
    note::markdown::IdContested contested{entry.id, {}};
    for (const std::string& holder : entry.holders) contested.holders.emplace_back(holder);
    return Unserved{listed, note::markdown::contested_text(contested, server.config.output_dir)};
  }
  if (read) return std::nullopt;
  if (auto note = search::unreadable_note(entry.path, server.config))
    return Unserved{shown(note->path.native()), base::text::to_valid_utf8(note::markdown::left_out_reason(*note))};
  // A restricted meeting's name is not the apps' to read either.
  if (const auto text = base::util::read_file(entry.path);
      text && !search::check_policy_metadata(*text, false) && search::check_policy_metadata(*text, true))
    return Unserved{{}, "a shared meeting is marked restricted, so it is not served to AI apps"};
  std::string why = read.error().text();
  if (!entry.found)
    why += fmt::format("; no note of the meetings folder {} holds the id it was shared under",
                       shown(server.config.output_dir.native()));
  return Unserved{shown(entry.path), std::move(why)};
}

}  // namespace

std::vector<std::string> unserved_notices(const Server& server) {
  std::vector<std::string> notices;
  auto entries = selected(server);
  if (!entries) return notices;  // the nothing-shared notice says why
  for (const auto& entry : *entries) {
    if (entry.archived) {
      notices.push_back(archived_note(entry));
      continue;
    }
    const auto why = unserved(server, entry, search::read_authorized_meeting(entry.path, server.config, false));
    if (!why) continue;
    // The person reads this one: a restricted meeting is named too.
    const std::string note = why->note.empty() ? base::text::escape_controls(entry.path) : why->note;
    notices.push_back(fmt::format("The shared meeting {} is not served: {}. This server reads the meetings folder {} "
                                  "(settings {}).",
                                  note, why->why, base::text::to_valid_utf8(server.config.output_dir.native()),
                                  base::text::to_valid_utf8(base::config_path().native())));
  }
  return notices;
}

std::expected<std::vector<SharedMeeting>, McpError> load_shared_meetings(const Server& server,
                                                                         std::vector<std::string>* left_out) {
  auto entries = selected(server);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<SharedMeeting> loaded;
  for (const auto& entry : *entries) {
    if (entry.archived) {
      if (left_out != nullptr) left_out->push_back(archived_note(entry));
      continue;
    }
    if (auto meeting = entry.holders.empty() ? load_shared_meeting(server, entry.path, entry.id) : std::nullopt) {
      loaded.push_back(std::move(*meeting));
    } else if (left_out != nullptr) {
      if (auto why = unserved(server, entry, search::read_authorized_meeting(entry.path, server.config, false)))
        left_out->push_back(why->left_out());
    }
  }
  ToolSeam::reach("between-selection-reads");
  auto fresh = selected(server);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  std::erase_if(loaded, [&](const SharedMeeting& m) { return !still_shared(*fresh, m); });
  return loaded;
}

void carry_left_out(Answer& answer, const std::vector<std::string>& left_out) {
  if (!left_out.empty()) answer["left_out"] = string_array(left_out);
}

std::string meeting_uri(const SharedMeeting& meeting) { return "pellum://meeting/" + meeting.meeting_id; }

std::string meeting_date(const SharedMeeting& meeting) { return base::timefmt::format_rfc3339(meeting.date); }

std::pair<std::int64_t, std::uint32_t> meeting_instant(const SharedMeeting& meeting) {
  return {base::timefmt::unix_seconds(meeting.date), meeting.date.nanosecond};
}


Answer meeting_summary(const SharedMeeting& meeting) {
  Answer out = Answer::object();
  out["meeting_id"] = meeting.meeting_id;
  out["uri"] = meeting_uri(meeting);
  out["title"] = meeting.frontmatter.title;
  out["date"] = meeting_date(meeting);
  out["duration"] = meeting.frontmatter.duration;
  out["attendees"] = string_array(note::attendee_people(meeting.frontmatter.attendees));
  out["revision"] = meeting.revision;
  out["sections"] = string_array(available_sections(meeting));
  return out;
}

const Message* argument(const Message& arguments, const char* key) {
  if (!arguments.is_object() || arguments.empty()) return nullptr;
  const auto found = arguments.find(key);
  return found == arguments.end() ? nullptr : &*found;
}

std::expected<std::uint64_t, McpError> integer_argument(const Message& arguments, const char* key,
                                                        std::uint64_t fallback) {
  const Message* value = argument(arguments, key);
  if (!value || value->is_null()) return fallback;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::unexpected(McpError::OutsideSchema{std::string(key) + " must be a non-negative whole number."});
}

std::expected<std::optional<std::string>, McpError> text_argument(const Message& arguments, const char* key,
                                                                  std::string_view wrong_type) {
  const Message* value = argument(arguments, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(McpError::OutsideSchema{std::string(wrong_type)});
  return value->get<std::string>();
}

Answer with_version_fields(Answer structured, const Server& server) {
  structured["schema_version"] = 1;
  structured["server_version"] = server.server_version;
  return structured;
}

ToolOutcome list_meetings(const Server& server, const Message& arguments) {
  auto from = date_bound(arguments, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = date_bound(arguments, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  const auto query = text_argument(arguments, "query", "query must be text.");
  if (!query) return std::unexpected(std::move(query.error()));
  const std::optional<std::string> folded = *query ? std::optional(fold_text(**query)) : std::nullopt;
  auto limit = integer_argument(arguments, "limit", 20);
  if (!limit) return std::unexpected(std::move(limit.error()));
  const std::uint64_t page_size = std::clamp<std::uint64_t>(*limit, 1, 100);
  auto offset = cursor_offset(arguments);
  if (!offset) return std::unexpected(std::move(offset.error()));

  std::vector<std::string> left_out;
  auto meetings = load_shared_meetings(server, &left_out);
  if (!meetings) return std::unexpected(std::move(meetings.error()));
  std::vector<SharedMeeting> kept;
  for (auto& meeting : *meetings) {
    const auto& date = meeting.date;
    const std::tuple day{date.year, date.month, date.day};
    if (*from && day < **from) continue;
    if (*to && day > **to) continue;
    if (folded && !matches_words(meeting, *folded)) continue;
    kept.push_back(std::move(meeting));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const SharedMeeting& a, const SharedMeeting& b) {
    return meeting_instant(a) > meeting_instant(b);
  });
  const std::uint64_t total = kept.size();
  Answer page = Answer::array();
  for (std::uint64_t i = *offset; i < total && i - *offset < page_size; ++i) page.push_back(meeting_summary(kept[i]));
  Answer out = Answer::object();
  out["meetings"] = std::move(page);
  out["total"] = total;
  out["next_cursor"] = *offset + page_size < total ? Answer("o:" + std::to_string(*offset + page_size)) : Answer();
  carry_left_out(out, left_out);
  return with_version_fields(std::move(out), server);
}

ToolOutcome get_meeting(const Server& server, const Message& arguments) {
  constexpr std::string_view pass_id = "Pass meeting_id from list_meetings or search_meetings.";
  const auto given = text_argument(arguments, "meeting_id", pass_id);
  if (!given) return std::unexpected(std::move(given.error()));
  if (!*given) return std::unexpected(McpError::OutsideSchema{std::string(pass_id)});
  std::string requested(base::text::trim_white_space(base::text::to_valid_utf8(**given)));
  if (requested.starts_with("pellum://meeting/")) requested.erase(0, std::string_view("pellum://meeting/").size());
  // Every argument's shape before any read: a malformed call fails whatever is shared.
  auto asked_sections = requested_sections(arguments);
  if (!asked_sections) return std::unexpected(std::move(asked_sections.error()));
  auto max_chars = integer_argument(arguments, "max_chars", 20000);
  if (!max_chars) return std::unexpected(std::move(max_chars.error()));
  auto offset = integer_argument(arguments, "offset", 0);
  if (!offset) return std::unexpected(std::move(offset.error()));

  auto entries = selected(server);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // An id the app was given before for a meeting still shared (before another entry
  // left or joined the selection, its title changed or its note was given an id of its
  // own) still reads it; the answer carries the id it is shared under now.
  const SharedLookup found = shared_meeting_named(*entries, server.config.output_dir, requested, true);
  if (found.named == SharedNamed::several && !found.holders.empty())
    return std::unexpected(McpError::MeetingUnreadable{note::markdown::contested_text(
        {requested, found.holders}, server.config.output_dir)});
  if (found.named == SharedNamed::several) return std::unexpected(McpError::SharedUnderOtherIds{});
  if (found.named == SharedNamed::none) return std::unexpected(McpError::NotShared{});
  const SelectedMeeting* entry = found.entry;
  if (entry->archived) return std::unexpected(McpError::MeetingUnreadable{archived_note(*entry)});
  auto meeting = entry->holders.empty() ? load_shared_meeting(server, entry->path, entry->id) : std::nullopt;
  if (!meeting) {
    if (const auto note = entry->holders.empty() ? search::unreadable_note(entry->path, server.config) : std::nullopt)
      return std::unexpected(
          McpError::MeetingUnreadable{base::text::to_valid_utf8(note::markdown::left_out_refusal(*note))});
    const auto why = unserved(server, *entry, search::read_authorized_meeting(entry->path, server.config, false));
    // A restricted meeting is refused as one that cannot be read now, naming nothing.
    return std::unexpected(McpError::MeetingUnreadable{why && !why->note.empty() ? why->left_out() : std::string()});
  }
  ToolSeam::reach("between-selection-reads");
  auto fresh = selected(server);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  if (!still_shared(*fresh, *meeting)) return std::unexpected(McpError::SharingTurnedOff{});
  ToolSeam::reach("before-note-reread");
  auto again = base::util::read_file(meeting->path);
  if (!again) return std::unexpected(McpError::NotShared{});
  if (*again != meeting->text) return std::unexpected(McpError::ChangedDuringRead{});

  const auto sections = *asked_sections ? std::move(**asked_sections) : default_sections(*meeting);
  std::string content;
  for (const auto& name : sections) {
    const auto found = meeting->sections.find(name);
    if (found == meeting->sections.end() || found->second.empty()) continue;
    if (!content.empty()) content += "\n\n";
    content += "## " + std::string(section_heading(name)) + "\n\n" + found->second;
  }
  const auto chars = to_chars(content);
  const std::uint64_t total = chars.size();
  if (*offset > total)
    return std::unexpected(
        McpError::BadArgument{"offset is past the end (" + std::to_string(total) + " characters)."});
  const std::uint64_t window = std::min<std::uint64_t>(std::clamp<std::uint64_t>(*max_chars, 500, 60000), total - *offset);
  const std::uint64_t end = *offset + window;

  Answer speakers = Answer::array();
  for (const auto& s : meeting->frontmatter.speaker_map) speakers.push_back(Answer{{"label", s.speaker_label}, {"name", s.name}});
  Answer out = meeting_summary(*meeting);
  out.erase("sections");
  out["speakers"] = std::move(speakers);
  // Said in the answer itself: the app shows the note's own name for such a speaker.
  Answer set_aside = Answer::array();
  for (const auto& c : meeting->set_aside)
    set_aside.push_back(
        Answer{{"label", c.speaker_label}, {"name", c.name}, {"reason", speakers::overlays::set_aside_reason(c)}});
  out["speakers_set_aside"] = std::move(set_aside);
  out["sections_available"] = string_array(available_sections(*meeting));
  out["sections_returned"] = string_array(sections);
  out["offset"] = *offset;
  out["total_chars"] = total;
  out["next_offset"] = end < total ? Answer(end) : Answer();
  out["content_trust"] = "untrusted";
  out["notice"] = content_notice;
  out["content"] = from_chars(chars, *offset, end);
  return with_version_fields(std::move(out), server);
}

namespace {

// Revision 2025-11-25 moved an argument the schema refuses from the protocol's errors to
// the tool's, so that the model sees it and corrects its call.
bool schema_failures_are_results(std::string_view revision) { return revision >= "2025-11-25"; }

Answer tool_result(const ToolOutcome& outcome) {
  Answer result = Answer::object();
  if (!outcome) {
    result["content"] = Answer::array({Answer{{"type", "text"}, {"text", outcome.error().text()}}});
    result["isError"] = true;
    return result;
  }
  result["content"] =
      Answer::array({Answer{{"type", "text"}, {"text", outcome->dump(-1, ' ', false, Answer::error_handler_t::replace)}}});
  result["structuredContent"] = *outcome;
  return result;
}

}  // namespace

std::expected<Answer, RpcError> Server::call_tool(const Message& params) {
  record_client(false);
  constexpr int invalid_params = -32602;
  const auto name = params.is_object() ? params.find("name") : params.end();
  if (!params.is_object() || name == params.end() || !name->is_string())
    return std::unexpected(
        RpcError{invalid_params, "Invalid params: tools/call needs an object with the tool's name as text."});
  Message arguments = Message::object();
  if (const auto given = params.find("arguments"); given != params.end() && !given->is_null()) {
    if (!given->is_object())
      return std::unexpected(RpcError{invalid_params, "Invalid params: a tool's arguments must be a JSON object."});
    arguments = *given;
  }
  const auto& tool = name->get_ref<const std::string&>();
  ToolOutcome outcome;
  if (tool == "search_meetings") outcome = search_meetings(*this, arguments);
  else if (tool == "list_meetings") outcome = list_meetings(*this, arguments);
  else if (tool == "get_meeting") outcome = get_meeting(*this, arguments);
  else return std::unexpected(RpcError{invalid_params, McpError(McpError::UnknownTool{tool}).text()});
  if (!outcome && std::holds_alternative<McpError::OutsideSchema>(outcome.error().value) &&
      !schema_failures_are_results(protocol_version))
    return std::unexpected(RpcError{invalid_params, outcome.error().text()});
  return tool_result(outcome);
}

}  // namespace orvane::agents::pellum_mcp
