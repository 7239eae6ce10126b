// Names read out of a speaker-labelled transcript without any model: self-introductions
// of anonymous speakers ("[SPEAKER_1 0:05] Hi all, I'm Mara."), the names a transcript
// knows, and the check of the owners a model wrote into action items, commitments and
// decisions ("@Mara: send the deck"). An owner that cannot be confirmed is removed,
// never replaced by another name.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/structured_summary.hpp"

namespace orvane::speakers::roster {

// One line of a speaker-labelled transcript ("[SPEAKER_1 0:05] Hi all").
struct SpeakerLine {
  std::string label;  // empty when the line has none
  std::string time;
  std::string text;
};

struct Introduction {
  std::string label;
  std::string name;
  bool operator==(const Introduction&) const = default;
};

std::optional<SpeakerLine> parse_speaker_line(std::string_view line);
std::vector<Introduction> introductions(std::string_view transcript);
std::string name_anonymous_speakers(std::string_view transcript);

struct Roster {
  std::set<std::string> full_names;
  std::set<std::string> first_names;
  std::set<std::string> mentions;

  static Roster from_transcript(std::string_view transcript, std::span<const std::string> known_names);
  void add_name(std::string_view name);
  bool names(std::string_view text) const;
};

// The three lists that may carry owners: action items, commitments and decisions.
struct OwnerLines {
  std::vector<std::string>& action_items;
  std::vector<std::string>& commitments;
  std::vector<std::string>& decisions;
};
void sanitize_owners(OwnerLines lines, std::string_view transcript, std::span<const std::string> known_names);
// The same check over a parsed summary, the ticked action lines included so they keep
// naming their items; open questions and every other field are returned as they came.
note::StructuredSummary sanitize_owners(note::StructuredSummary summary, std::string_view transcript,
                                             std::span<const std::string> known_names);
std::string sanitize_owner_line(std::string_view line, const Roster& roster, std::string_view transcript);
bool owner_supported_by_evidence(std::string_view owner, std::string_view line, std::string_view transcript);
bool anchored_owner_supported(std::string_view owner, std::string_view line, std::string_view transcript);

}  // namespace orvane::speakers::roster
