// Scoring of decode-hint evaluation cases.
#include "orvane/research/decode_hint_scoring.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "orvane/base/text/ascii.hpp"
#include "orvane/research/text_scoring.hpp"

namespace orvane::research::autoresearch {

namespace {

DecodeHintEvalTranscriptMetrics metrics(const DecodeHintEvalCase& c, std::string_view reference,
                                        std::string_view transcript) {
  return {word_error_rate(reference, transcript), term_hits(c.require_hinted_terms, transcript),
          term_hits(c.forbid_hinted_terms, transcript), std::string(transcript)};
}

bool among(const std::vector<std::string>& list, std::string_view term) {
  return std::ranges::any_of(list, [&](const std::string& s) { return base::text::equals_ignore_ascii_case(s, term); });
}

}  // namespace

DecodeHintEvalCaseResult score_case(const DecodeHintEvalCase& c, std::string_view reference, std::string_view baseline,
                                    std::string_view candidate) {
  DecodeHintEvalCaseResult out;
  out.id = c.id;
  out.baseline = metrics(c, reference, baseline);
  out.candidate = metrics(c, reference, candidate);
  out.delta_wer = out.candidate.wer - out.baseline.wer;
  out.max_wer_regression = c.max_wer_regression;
  out.required_terms = c.require_hinted_terms;
  out.forbidden_terms = c.forbid_hinted_terms;

  std::vector<std::string> reasons;
  if (c.max_wer_regression && out.delta_wer > *c.max_wer_regression)
    reasons.push_back(fmt::format("hinted WER regressed by {:.4f} (> {:.4f})", out.delta_wer, *c.max_wer_regression));
  for (const auto& term : c.require_hinted_terms)
    if (!among(out.candidate.focus_hits, term))
      reasons.push_back(fmt::format("missing required hinted term '{}'", term));
  for (const auto& term : c.forbid_hinted_terms)
    if (among(out.candidate.forbidden_hits, term))
      reasons.push_back(fmt::format("contains forbidden hinted term '{}'", term));

  for (auto& reason : reasons) {
    const bool allowed = std::ranges::any_of(c.allowed_failure_substrings,
                                             [&](const std::string& s) { return reason.find(s) != std::string::npos; });
    (allowed ? out.allowed_failure_reasons : out.failure_reasons).push_back(std::move(reason));
  }
  out.passed = out.failure_reasons.empty();
  out.status = !out.passed ? "fail" : !out.allowed_failure_reasons.empty() ? "allowed-failure" : "pass";
  return out;
}

std::vector<std::string> failure_messages_of(const DecodeHintEvalCaseResult& result) {
  std::vector<std::string> out;
  for (const auto& reason : result.failure_reasons) out.push_back(fmt::format("{} {}", result.id, reason));
  return out;
}

DecodeHintEvalTotals totals_of(const std::vector<DecodeHintEvalCaseResult>& cases) {
  DecodeHintEvalTotals t;
  double sum = 0;
  for (const auto& c : cases) {
    ++t.cases_total;
    ++(c.passed ? t.cases_passed : t.cases_failed);
    if (c.status == "allowed-failure") ++t.cases_allowed_failures;
    if (c.delta_wer < 0) ++t.improved_cases;
    if (c.delta_wer > 0) ++t.regressed_cases;
    sum += c.delta_wer;
  }
  t.average_delta_wer = cases.empty() ? 0.0 : sum / static_cast<double>(cases.size());
  return t;
}

}  // namespace orvane::research::autoresearch
