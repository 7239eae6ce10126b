// The written form of one live transcript line: whether an utterance is speech at
// all, the tidied text of one that is, and the dropping of consecutive repeats.
// A transcript line in a note is "[" + optional speaker label and white space + time
// + "] " + text, with a time of M:SS, MM:SS or H:MM:SS; the speaker stage writes it
// through `labelled_line_template`.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::note::transcript_format {

inline constexpr std::string_view labelled_line_template = "[{} {}] {}\n";  // label, time, text

// Words that name a sound rather than speech, compared as exact lowercase strings.
// Not whisper_guard's noise-marker vocabulary, which is_non_speech_annotation asks
// first: that list judges a marker by its last word alone, this one any arrangement
// of cue and qualifier words, so merging the two would change which lines reach a note.
inline constexpr std::array<std::string_view, 46> NON_SPEECH_CUE_WORDS = {
    "music",     "música",    "musica",    "applause",  "aplausos", "aplauso",  "laughter", "risas",
    "risa",      "laughs",    "laughing",  "cough",     "coughs",   "coughing", "tos",      "toses",
    "sigh",      "sighs",     "sighing",   "noise",     "ruido",    "silence",  "silencio", "ding",
    "dings",     "beep",      "static",    "inaudible", "crosstalk", "clicking", "typing",  "ringing",
    "ring",      "knocking",  "footsteps", "applauding", "cheering", "whistling", "humming", "singing",
    "song",      "canción",   "cancion",   "bell",      "timbre",   "throat"};

// Words that may stand beside a cue word in an annotation ("soft music playing").
inline constexpr std::array<std::string_view, 90> NON_SPEECH_QUALIFIER_WORDS = {
    "upbeat",   "soft",     "loud",      "quiet",     "dramatic", "background", "gentle",  "calm",
    "light",    "tense",    "sad",       "happy",     "playing",  "plays",      "play",    "in",
    "the",      "of",       "audience",  "crowd",     "distant",  "faint",      "slow",    "fast",
    "lively",   "ambient",  "electronic", "instrumental", "applauding", "laughs", "clears", "throat",
    "coughs",   "sighs",    "bell",      "dings",     "ding",     "door",       "phone",   "ringing",
    "typing",   "keyboard", "clicking",  "sound",     "sounds",   "effect",     "effects", "mouse",
    "click",    "knocking", "footsteps", "wind",      "water",    "traffic",    "de",      "fondo",
    "suave",    "suaves",   "alegre",    "tranquila", "sonando",  "suena",      "ambiente", "lejana",
    "lejano",   "público",  "publico",   "del",       "la",       "el",         "los",     "las",
    "toses",    "tos",      "aplauden",  "ríen",      "rien",     "se",         "oye",     "oyen",
    "teléfono", "telefono", "timbre",    "puerta",    "teclado",  "pasos",      "viento",  "agua",
    "tráfico",  "trafico"};

// True for a text that only annotates a sound: blank, music notes, "...", "[music]",
// "(risas).", "*laughs*", "[soft background music]".
bool is_non_speech_annotation(std::string_view text);

// The one written form of an utterance's text, or none when it is not speech.
std::optional<std::string> format_live_line(std::string_view raw);

// Drops an utterance that only repeats the line let through just before it. One per
// live session; not synchronised.
class LineFormatter {
 public:
  std::optional<std::string> format(std::string_view raw);

 private:
  std::optional<std::string> last_key_;
};

}  // namespace orvane::note::transcript_format
