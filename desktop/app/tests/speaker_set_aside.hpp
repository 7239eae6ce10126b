// A meeting note whose confirmed speaker name an edit has set aside, as a user comes to
// one: SPEAKER_1 confirmed as "Bo Chen" with `pellum confirm`, the note then renamed into
// a subfolder and that speaker's lines edited. The meeting views of both windows say so.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app_home.hpp"

namespace orvane::desktop_app::testing {

inline constexpr std::string_view set_aside_reason =
    "SPEAKER_1 was confirmed as Bo Chen on lines that have changed since; that name is set aside.";

// The note's text as it stands at the end; empty when `pellum confirm` failed (`err`
// says why).
inline std::string write_note_with_a_name_set_aside(AppHome& home, std::string& err) {
  namespace fs = std::filesystem;
  const std::string head = "---\ntitle: \"Call with Bo\"\ntype: meeting\ndate: 2026-03-21T09:00:00+00:00\n---\n\n"
                           "## Transcript\n\n[SPEAKER_0 0:01] hello\n";
  const fs::path first = home.meetings() / "2026-03-21-call.md";
  std::ofstream(first) << head << "[SPEAKER_1 0:03] hi there\n";
  const std::map<std::string, std::optional<std::string>> cli = {{"ORVANE_HOME", home.data().string()},
                                                                 {"ORVANE_DATA_DIR", home.data().string()},
                                                                 {"ORVANE_CONFIG_PATH", home.config().string()}};
  const auto confirmed = home.run(
      PELLUM_BINARY, {"pellum", "confirm", "--meeting", first.string(), "--speaker", "SPEAKER_1", "--name", "Bo Chen"}, cli);
  if (confirmed.code() != 0) {
    err = confirmed.err;
    return {};
  }
  const fs::path moved = home.meetings() / "2026" / "Call with Bo.md";
  fs::create_directories(moved.parent_path());
  fs::rename(first, moved);
  const std::string edited = head + "[SPEAKER_1 0:03] hi there, all\n";
  std::ofstream(moved, std::ios::trunc) << edited;
  return edited;
}

}  // namespace orvane::desktop_app::testing
