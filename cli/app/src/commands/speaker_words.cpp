#include "commands/speaker_words.hpp"

#include "orvane/speakers/diarize_records.hpp"

namespace orvane::cli_app {

std::string_view confidence_word(note::markdown::AttributionConfidence confidence) {
  return note::markdown::display_text(confidence);
}

std::string source_word(std::string_view source) {
  return speakers::diarize::AttributionSource::from_text(source).display_text();
}

}  // namespace orvane::cli_app
