// The speaker-label table of one note: who its confident speaker labels are, which the
// reports resolve an intent's owner against.
#pragma once

#include <span>

#include "orvane/note/health_records.hpp"
#include "orvane/search/hits.hpp"

namespace orvane::search {

// Label (exact text) → (name, "speaker_map"), for the high-confidence attributions
// only; a later entry of a label replaces an earlier one.
SpeakerLabelMap speaker_label_map(std::span<const note::markdown::SpeakerAttribution> speaker_map);

}  // namespace orvane::search
