#include "orvane/agents/mcp_selection.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/layout.hpp"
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

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string McpError::text() const {
  return std::visit(
      overloaded{
          [](const SelectionFile& e) { return std::string(message(e.error)); },
          [](const InvalidSelectionPath&) { return std::string("Invalid MCP selection path"); },
          [](const BadArgument& e) { return e.message; },
          [](const OutsideSchema& e) { return e.message; },
          [](const NotShared&) {
            return std::string("This meeting is not shared with AI apps. The person can share it in Pellum.");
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

std::expected<Selection, SelectionError> parse_selection(std::string_view bytes) {
  auto selection = json::read<Selection>(bytes);
  if (!selection) return std::unexpected(SelectionError::Invalid);
  const auto& meetings = selection->meetings;
  const bool absolute = std::ranges::all_of(meetings, [](const std::string& m) { return m.starts_with('/'); });
  if (meetings.size() > selection_limit || !absolute) return std::unexpected(SelectionError::Invalid);
  return std::move(*selection);
}

std::expected<Selection, SelectionError> read_selection(const std::filesystem::path& path) {
  auto bytes = base::util::read_file(path);
  if (!bytes && bytes.error().kind() == IoErrorKind::NotFound) return Selection{};
  if (!bytes) return std::unexpected(SelectionError::Unreadable);
  return parse_selection(*bytes);
}

namespace fs = std::filesystem;

std::optional<std::string> nothing_shared_notice(const fs::path& path, std::string_view shown) {
  const auto selection = read_selection(path);
  if (selection && !selection->meetings.empty()) return std::nullopt;
  std::error_code ec;
  std::string why;
  if (!selection)
    why = fmt::format("the selection file {} {}", shown,
                      selection.error() == SelectionError::Unreadable ? "could not be read" : "is not valid");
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

std::string hex16(const unsigned char* digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// base, base-2, base-3, ...: the first that `taken` does not hold.
std::string unique_id(const std::string& base, const std::set<std::string>& taken) {
  if (!taken.contains(base)) return base;
  for (std::size_t n = 2;; ++n)
    if (auto candidate = base + "-" + std::to_string(n); !taken.contains(candidate)) return candidate;
}

}  // namespace

std::string short_digest(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex16(digest);
}

std::string derive_meeting_id(std::string_view note_text) {
  std::string fed("pellum-meeting-id-v1", 20);
  fed += '\0';
  const auto split = note::markdown::split_frontmatter(note_text);
  const auto date = note::markdown::extract_field(split.frontmatter, "date");
  const std::string date_value = date ? base::text::trimmed_valid_utf8(*date) : std::string();
  if (date_value.empty()) {
    fed += note_text;
  } else {
    for (const auto& value : {std::optional<std::string>(date_value), note::markdown::extract_field(split.frontmatter, "captured_at"),
                              note::markdown::extract_field(split.frontmatter, "type")}) {
      if (value) fed += base::text::trimmed_valid_utf8(*value);
      fed += '\0';
    }
  }
  return short_digest(fed);
}

std::string assign_meeting_id(const Selection& selection, const std::string& path, std::string_view note_text) {
  if (auto stored = selection.ids.find(path); stored != selection.ids.end()) return stored->second;
  std::set<std::string> taken;
  for (const auto& [other, id] : selection.ids)
    if (other != path) taken.insert(id);
  return unique_id(derive_meeting_id(note_text), taken);
}

std::vector<SelectedMeeting> select_meetings(const Selection& selection) {
  std::set<std::string> taken;
  for (const auto& [path, id] : selection.ids) taken.insert(id);
  std::set<std::string> seen;
  std::vector<SelectedMeeting> out;
  for (const auto& path : selection.meetings) {
    if (!seen.insert(path).second) continue;
    if (auto stored = selection.ids.find(path); stored != selection.ids.end()) {
      out.push_back({path, stored->second});
      continue;
    }
    auto text = base::util::read_file(path);
    const std::string base = text ? derive_meeting_id(*text) : short_digest(path);
    std::string id = unique_id(base, taken);
    taken.insert(id);
    out.push_back({path, std::move(id)});
  }
  return out;
}

}  // namespace orvane::agents::pellum_mcp
