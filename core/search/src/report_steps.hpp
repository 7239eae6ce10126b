// Each report in two steps, so that a note can be taken in on the thread that read it:
// `part` is what one note contributes (it reads nothing else, so several may run at
// once, on notes in any order) and `add` then `finish` combine the parts in path order.
// The feed forms (`*_over`) and the operations over the folder run the same steps, so a
// note contributes the same whichever way it reached the report. A part holds only what
// the report keeps from its note, never the note's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/note/left_out.hpp"
#include "orvane/search/reports.hpp"

namespace orvane::search::report_steps {

// A note left out because it has no front matter that reads: the report names it, the
// fault and how to remove it, as it adds the note's part (so in path order).
using LeftOut = note::markdown::LeftOut;

// A note's date as an instant (seconds, nanoseconds), for ordering by time.
using Instant = std::pair<std::int64_t, std::uint32_t>;

template <class Steps>
std::expected<typename Steps::Result, SearchError> run_over_feed(const ReportNoteFeed& feed, Steps steps) {
  auto walked = feed([&](const ReportNote& note) { steps.add(steps.part(note)); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return steps.finish();
}

class OpenActions {
 public:
  using Result = std::vector<OpenActionItem>;
  struct Part {
    std::vector<OpenActionItem> items;
    std::optional<LeftOut> unreadable;
  };
  OpenActions(std::optional<std::string_view> assignee, bool include_restricted);
  Part part(const ReportNote& note) const;
  void add(Part part);
  Result finish();

 private:
  std::optional<std::string> wanted_;
  bool include_restricted_ = false;
  Result items_;
};

class Intents {
 public:
  using Result = std::vector<IntentReference>;
  struct Part {
    std::optional<LeftOut> unreadable;
    std::vector<IntentReference> found;
  };
  Intents(std::string_view query, const SearchFilters& filters, const SpeakerOverlay& overlay);
  Part part(const ReportNote& note) const;
  void add(Part part);
  Result finish();

 private:
  std::string needle_;
  std::optional<std::string> owner_;
  SearchFilters filters_;
  const SpeakerOverlay* overlay_;
  Result found_;
};

class Profile {
 public:
  using Result = PersonProfile;
  struct Part {
    std::optional<LeftOut> unreadable;
    bool restricted = false;
    bool concerned = false;  // the person is mentioned in the note or owns one of its intents
    Instant instant{};
    MeetingReference meeting;
    std::vector<DecisionReference> decisions;
    std::vector<IntentReference> open_intents;
    std::vector<std::string> topics;  // one entry per count
  };
  Profile(std::string_view name, const SpeakerOverlay& overlay);
  Part part(const ReportNote& note) const;
  void add(Part part);
  Result finish();

 private:
  std::string name_;
  std::string needle_;
  const SpeakerOverlay* overlay_;
  std::vector<Part> concerned_;
};

class Consistency {
 public:
  using Result = ConsistencyReport;
  struct TopicDecision {
    std::string topic;
    DecisionReference ref;
    std::optional<std::string> supersedes;
  };
  // An open action item or commitment of the owner asked for, not yet judged stale.
  struct FollowUp {
    note::markdown::IntentKind kind = note::markdown::IntentKind::ActionItem;
    DecisionReference entry;
    std::optional<std::string> who_as_written;
  };
  struct Part {
    std::optional<LeftOut> unreadable;
    bool restricted = false;
    bool kept = false;
    Instant instant{};
    MeetingReference meeting;
    std::vector<TopicDecision> decisions;
    std::vector<FollowUp> follow_ups;
  };
  Consistency(std::optional<std::string_view> owner, std::int64_t stale_after_days,
              std::chrono::system_clock::time_point now, const SpeakerOverlay& overlay);
  Part part(const ReportNote& note) const;
  void add(Part part);
  Result finish();

 private:
  std::optional<std::string> wanted_;
  std::int64_t stale_after_days_ = 0;
  std::chrono::system_clock::time_point now_;
  const SpeakerOverlay* overlay_;
  std::vector<Part> kept_;
};

class Research {
 public:
  using Result = ResearchContext;
  struct Part {
    std::optional<LeftOut> unreadable;
    std::vector<DecisionReference> decisions;
    std::vector<IntentReference> open_intents;
    std::vector<std::string> topics;          // one entry per count
    std::optional<MeetingReference> meeting;  // when the note mentions the query
  };
  Research(std::string_view query, const SearchFilters& filters, const SpeakerOverlay& overlay);
  Part part(const ReportNote& note) const;
  void add(Part part);
  Result finish();

 private:
  std::string needle_;
  SearchFilters filters_;
  const SpeakerOverlay* overlay_;
  ResearchContext context_;
  std::map<std::string, std::uint64_t> topics_;
};

}  // namespace orvane::search::report_steps
