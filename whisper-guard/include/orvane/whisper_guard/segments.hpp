// Guards over the recogniser's segment lines. For now the one test other modules
// share: whether a line text is a bracketed non-speech marker such as "[music]".
#pragma once

#include <array>
#include <string_view>

namespace orvane::whisper_guard::segments {

// What the recogniser writes in brackets for sounds that are not speech, in the
// languages it annotates in; compared after full lowercasing. The live transcript
// keeps its own cue words (transcript_format::NON_SPEECH_CUE_WORDS) beside this list:
// there any word of an annotation may be the cue, here only the last one, so merging
// the two would change what both tests accept.
inline constexpr std::array<std::string_view, 49> noise_marker_vocabulary = {
    "crying",   "laughter", "laughing", "applause", "growling", "music",      "sobbing",   "cheering",
    "sighing",  "clapping", "coughing", "sneezing", "gasping",  "whispering", "mumbling",  "humming",
    "breathing", "silence", "snoring",  "yelling",  "screaming", "blank_audio", "inaudible", "noise",
    "crosstalk", "typing",  "static",   "beep",     "ringing",  "śmiech",     "risas",     "musik",
    "musique",  "musica",   "música",   "muzyka",   "applaus",  "aplausos",   "applausi",  "oklaski",
    "ruido",    "geräusch", "stille",   "silencio", "cisza",    "rires",      "rire",      "gelächter",
    "weeping"};

// "[Music]", "(applause).", "[upbeat music]": one to four words in round or square
// brackets whose last word is in the vocabulary. Time stamps ("[00:12]"), the "[...]"
// of an earlier guard's own marker lines and longer texts are not markers.
bool is_noise_marker(std::string_view text);

}  // namespace orvane::whisper_guard::segments
