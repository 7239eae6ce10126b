// A finished native call's two stems mixed into one 16 kHz mono 16-bit signal in
// memory, for the processing that cuts stretches out of the call's audio. Read in
// bounded pieces; no mixed file is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvane::capture::stem_tail {

// The most either stem gives in one pass of the mix.
inline constexpr std::size_t stem_mix_read_bytes = 4'194'304;

// The stems summed sample by sample (clamped to full scale), the longer stem's tail
// appended as it is; one stem alone when only it opens. Nothing when neither opens or
// a read fails. As many samples as the longer stem holds.
std::optional<std::vector<std::int16_t>> mix_stems_to_pcm16(const std::filesystem::path& voice,
                                                            const std::filesystem::path& system);

}  // namespace orvane::capture::stem_tail
