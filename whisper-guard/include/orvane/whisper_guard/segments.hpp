// Guards over the recogniser's segment lines: they remove the garbage Whisper writes
// over silence, music and noise (repetition loops, a phrase recurring among fillers,
// stray lines in another script, runs of non-speech annotations, a tail of "you").
// Each guard is a pure function from lines to new lines: it never reorders, keeps
// what it does not remove byte for byte, and puts a short bracketed marker line where
// it removed something, so the reader sees that text was taken out.
//
// A line may start with a bracketed prefix (a time stamp) ending at its first "] ";
// guards look only at the line text after it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::whisper_guard::segments {

// What the recogniser writes in brackets for sounds that are not speech, in the
// languages it annotates in; compared after full lowercasing. The live transcript
// keeps its own cue words (note::transcript_format::NON_SPEECH_CUE_WORDS) beside this list:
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

// A line's dominant writing system.
enum class Script { Latin, Cjk, Other, Unknown };
std::string_view script_name(Script script);

// The text after the first "] ", or the whole line.
std::string_view line_text(std::string_view line);

// "[Music]", "(applause).", "[upbeat music]": one to four words in round or square
// brackets whose last word is in the vocabulary. Time stamps ("[00:12]"), the "[...]"
// of an earlier guard's own marker lines and longer texts are not markers.
bool is_noise_marker(std::string_view text);

Script classify_script(std::string_view text);

using Lines = std::vector<std::string>;

// Three or more lines with the same words become the first and a marker.
Lines dedup_segments(const Lines& lines);
// One phrase recurring at least 5 times in 10 lines among fillers: its later copies
// and the fillers around them go.
Lines dedup_interleaved(const Lines& lines);
// Lines in a script other than a 70 % majority go.
Lines strip_foreign_script(const Lines& lines);
// Runs of three or more markers collapse; a transcript two thirds markers loses them.
Lines collapse_noise_markers(const Lines& lines);
// Blank-audio lines, and five or more "you" lines, at the end go.
Lines trim_trailing_noise(const Lines& lines);

// Exposed for tests: the words guards compare lines by.
std::vector<std::string> normalize_words(std::string_view text);

}  // namespace orvane::whisper_guard::segments
