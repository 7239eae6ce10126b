#include "orvane/knowledge/facts.hpp"

#include <spdlog/spdlog.h>

namespace orvane::knowledge {

std::string_view confidence_label(Confidence confidence) {
  switch (confidence) {
    case Confidence::Tentative: return "tentative";
    case Confidence::Inferred: return "inferred";
    case Confidence::Strong: return "strong";
    case Confidence::Explicit: return "explicit";
  }
  return "strong";
}

Confidence parse_confidence(std::string_view text) {
  for (const Confidence c : {Confidence::Tentative, Confidence::Inferred, Confidence::Strong, Confidence::Explicit})
    if (text == confidence_label(c)) return c;
  spdlog::warn("unknown confidence level in config, defaulting to 'strong' (safe) value={}", text);
  return Confidence::Strong;
}

}  // namespace orvane::knowledge
