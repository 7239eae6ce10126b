#include "orvane/speakers/diarize_records.hpp"

#include <array>
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/reader.hpp"
#include "orvane/speakers/diarize_error.hpp"

namespace orvane::speakers::diarize {

namespace {

constexpr std::array<std::string_view, 11> failure_kind_debug = {
    "Silent",           "Sparse",           "Missing",           "BackendUnavailable",
    "StreamError",      "SourceStarved",    "UnsupportedFormat", "MisconfiguredRoute",
    "PermissionDenied", "RouteUnavailable", "Other",
};

constexpr std::array<std::string_view, 7> attribution_source_forms = {
    "deterministic", "llm", "enrollment", "manual", "ml-bleed-degraded", "stem-recovery", "ui-active-speaker",
};

// Floats in their shortest round-trip form, as a debug field shows them.
std::string float_text(float v) { return fmt::format("{}", v); }

}  // namespace

std::string debug_form(const FailureKind& kind) {
  const std::string_view name = failure_kind_debug[static_cast<std::size_t>(kind.name)];
  if (kind.name != FailureKind::Other) return std::string(name);
  return fmt::format("{} {{ code: \"{}\" }}", name, kind.code);
}

std::string debug_form(const ObservedSignal& signal) {
  return fmt::format("ObservedSignal {{ frames_captured: {}, max_rms: {}, avg_rms: {} }}", signal.frames_captured,
                     float_text(signal.max_rms), float_text(signal.avg_rms));
}

std::string DiarizeError::text() const {
  if (is<DeadlineExceeded>()) return "diarization deadline exceeded";
  if (is<Cancelled>()) return "diarization cancelled";
  if (const auto* budget = std::get_if<BudgetExceeded>(&value)) {
    return fmt::format("diarization {} budget exceeded", budget->what);
  }
  return std::get<Failed>(value).message;
}

std::string DiarizationUnavailable::detail() const {
  struct Text {
    std::string operator()(const Disabled&) const {
      return "diarization is disabled (`[diarization] engine = \"none\"`)";
    }
    std::string operator()(const NoEngine&) const {
      return "no diarization engine is available (models not downloaded, or this build has no `diarize` "
             "feature)";
    }
    std::string operator()(const EngineFailed& e) const {
      return fmt::format("the diarization engine failed: {}", e.message);
    }
    std::string operator()(const SystemStemOnlyFailed&) const {
      return "source-aware diarization failed on a system-stem-only capture";
    }
    std::string operator()(const LeaseHeld&) const {
      return "a previous diarization worker still held the process-global lease";
    }
    std::string operator()(const DeadlineExceeded&) const {
      return fmt::format("diarization exceeded its {}s deadline", 900);
    }
    std::string operator()(const Panicked&) const { return "the diarization worker panicked"; }
    std::string operator()(const CapabilityRejected&) const {
      return "the private-audio capability failed revalidation";
    }
  };
  return std::visit(Text{}, value);
}

AttributionSource AttributionSource::from_text(std::string_view text) {
  for (std::size_t i = 0; i < attribution_source_forms.size(); ++i) {
    if (attribution_source_forms[i] == text) return AttributionSource{static_cast<Name>(i), {}};
  }
  return AttributionSource{Other, std::string(text)};
}

std::string AttributionSource::text() const {
  if (name == Other) return other;
  return std::string(attribution_source_forms[static_cast<std::size_t>(name)]);
}

std::string AttributionSource::display_text() const {
  static constexpr std::array<std::string_view, 7> words = {
      "Deterministic", "Llm", "Enrollment", "Manual", "MlBleedDegraded", "StemRecovery", "UiActiveSpeaker",
  };
  if (name == Other) return "Unknown(" + json::quoted_literal(other) + ")";
  return std::string(words[static_cast<std::size_t>(name)]);
}

}  // namespace orvane::speakers::diarize

namespace orvane::speakers::diarize {

std::size_t count_substantial_speakers(const std::vector<SpeakerSegment>& segments,
                                       std::span<const std::string_view> excluded) {
  std::map<std::string, double> totals;
  for (const SpeakerSegment& s : segments) {
    if (std::find(excluded.begin(), excluded.end(), s.speaker) != excluded.end()) continue;
    const double length = std::max(s.end - s.start, 0.0);
    if (length > 0.0) totals[s.speaker] += length;
  }
  return static_cast<std::size_t>(std::count_if(totals.begin(), totals.end(), [](const auto& t) { return t.second >= 0.5; }));
}

}  // namespace orvane::speakers::diarize
