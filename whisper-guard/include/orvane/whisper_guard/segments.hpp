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
#include <cstddef>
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

// Subtitle phrases the recogniser invents over silence ("thanks for watching", the
// credit lines of subtitle volunteers) and lines that start with a web address.
Lines strip_known_hallucinations(const Lines& lines);
// The stop command the user spoke to end the recording ("okay stop", "stop
// recording"): the last line, and once more the line before it.
Lines strip_trailing_commands(const Lines& lines);

// Which guards `clean_segments_with_options` runs; `clean_transcript` runs them all.
struct SegmentCleanOptions {
  bool dedup_segments = false;
  bool dedup_interleaved = false;
  bool strip_foreign_script = false;
  bool collapse_noise_markers = false;
  bool trim_trailing_noise = false;
  bool strip_trailing_commands = false;
  bool strip_known_hallucinations = false;
  // Off: the "[...] [repeated audio removed" lines of `dedup_segments` go right away.
  bool keep_dedup_markers = false;
};

// Line counts after each step (a step that did not run repeats the count before it);
// `after_noise_markers` is the final count.
struct SegmentCleanReport {
  std::size_t input = 0;
  std::size_t after_hallucinations = 0;
  std::size_t after_dedup = 0;
  std::size_t after_interleaved = 0;
  std::size_t after_script_filter = 0;
  std::size_t after_trailing_commands = 0;
  std::size_t after_trailing_noise = 0;
  std::size_t after_noise_markers = 0;
  std::size_t removed = 0;
  // Something with text is left, and all of it is noise markers.
  bool only_noise = false;
};

struct CleanedSegments {
  Lines lines;
  SegmentCleanReport report;
};

struct CleanedTranscript {
  std::string text;
  SegmentCleanReport report;
};

// The guards in their fixed order: hallucinations, repeats, loops, foreign script,
// stop commands, trailing noise, noise runs.
CleanedSegments clean_segments_with_options(const Lines& lines, const SegmentCleanOptions& options);
// Every guard over the text's "\n"-separated lines, joined again with "\n".
CleanedTranscript clean_transcript(std::string_view transcript);

// Exposed for tests: the words guards compare lines by.
std::vector<std::string> normalize_words(std::string_view text);

}  // namespace orvane::whisper_guard::segments
