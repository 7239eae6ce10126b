#include "commands/query_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/cli_tree/display.hpp"
#include "orvane/note/content_records.hpp"

namespace orvane::cli_app {

namespace {

bool names_someone(const std::optional<std::string>& who) { return who && !note::markdown::is_unassigned(*who); }

}  // namespace

std::string owner_label(const std::optional<std::string>& who, const std::optional<std::string>& who_original,
                        const std::optional<std::string>& who_provenance) {
  const bool owned = names_someone(who);
  // The label a speaker name replaced ("SPEAKER_1") is said beside it, though a label
  // alone names nobody.
  const bool replaced = who_original && note::markdown::owner_text(*who_original) != note::markdown::OwnerText::Nobody &&
                        who_provenance && (!owned || *who_original != *who);
  if (!replaced) return owned ? *who : std::string();
  return fmt::format("{} ({}: {})", owned ? *who : "no owner", *who_provenance, *who_original);
}

std::string owner_part(const std::optional<std::string>& who, const std::optional<std::string>& who_original,
                       const std::optional<std::string>& who_provenance) {
  const std::string label = owner_label(who, who_original, who_provenance);
  if (label.empty()) return label;
  return fmt::format("{}{}, ", names_someone(who) ? "@" : "", label);
}

std::string_view intent_kind_report_form(note::markdown::IntentKind kind) {
  switch (kind) {
    case note::markdown::IntentKind::ActionItem:
      return "ActionItem";
    case note::markdown::IntentKind::Decision:
      return "Decision";
    case note::markdown::IntentKind::OpenQuestion:
      return "OpenQuestion";
    case note::markdown::IntentKind::Commitment:
      return "Commitment";
  }
  return "ActionItem";
}

std::string shown(std::string_view text) { return cli_tree::escape_controls(text); }

std::string shown_passage(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (!blank(text[at])) {
      flat += text[at++];
      continue;
    }
    const std::size_t start = at;
    bool breaks = false;
    for (; at < text.size() && blank(text[at]); ++at) breaks |= text[at] != ' ';
    if (!breaks) {
      flat.append(text.substr(start, at - start));
    } else if (start > 0 && at < text.size()) {
      flat += ' ';
    }
  }
  return cli_tree::escape_controls(flat);
}

bool json_wanted(bool asked) { return asked || ::isatty(STDOUT_FILENO) != 1; }

bool library_not_started(const std::filesystem::path& folder) {
  struct stat st{};
  return ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

bool library_reachable(const std::filesystem::path& folder) {
  struct stat st{};
  return ::stat(folder.c_str(), &st) == 0;
}

bool library_not_started(const std::filesystem::path& folder, const SearchError& error) {
  return std::holds_alternative<SearchError::DirNotFound>(error.value) && library_not_started(folder);
}

std::string adding_meetings_line() {
  return "To add some: `pellum record` records a meeting, `pellum process <audio>` turns an audio file into a note, "
         "`pellum import <folder>` brings in meetings made elsewhere.\n";
}

std::string empty_library_lines(const std::filesystem::path& folder) {
  return fmt::format("No meetings or memos yet: the meetings folder {} has not been created.\n",
                     shown(folder.native())) +
         adding_meetings_line();
}

}  // namespace orvane::cli_app
