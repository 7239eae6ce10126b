#include "orvane/events_automations/after_write_hooks.hpp"

#include "orvane/events/insights.hpp"
#include "orvane/events_automations/delivery.hpp"

namespace orvane::events_automations {

namespace {

class Insights final : public note::AfterWriteHook {
 public:
  std::string_view name() const override { return "insights"; }
  std::expected<void, note::AfterWriteError> run(const note::WrittenNote& written) const override {
    if (!written.summary) return {};
    const note::StructuredSummary& s = *written.summary;
    events::emit_insights_from_summary({s.decisions, s.action_items, s.open_questions, s.commitments},
                                       written.path.string(), written.title, written.frontmatter.attendees);
    return {};
  }
};

class MeetingReady final : public note::AfterWriteHook {
 public:
  std::string_view name() const override { return "meeting-ready notice"; }
  std::expected<void, note::AfterWriteError> run(const note::WrittenNote& written) const override {
    on_meeting_ready(written.config, written.path);
    return {};
  }
};

}  // namespace

std::shared_ptr<const note::AfterWriteHook> insights_hook() { return std::make_shared<Insights>(); }

std::shared_ptr<const note::AfterWriteHook> meeting_ready_hook() { return std::make_shared<MeetingReady>(); }

}  // namespace orvane::events_automations
