#include "orvane/base/text/trim.hpp"
#include "orvane/pipeline/titles.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/note/handed_ids.hpp"
#include "orvane/note/names.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/note/text_rules.hpp"
#include "orvane/note/title_guards.hpp"
#include "orvane/transcribe/transcript_line.hpp"
#include "orvane/whisper_guard/diag.hpp"
#include "busy_lock.hpp"

namespace orvane::pipeline {
namespace {

namespace diag = whisper_guard::diag;
constexpr std::string_view diag_target = "orvane_core::pipeline";

using Words = std::vector<std::string_view>;

constexpr std::array<std::string_view, 6> filler_openers = {"okay", "ok", "so", "well", "alright", "all right"};
constexpr std::array<std::string_view, 16> lead_ins = {
    "we need to discuss ",       "lets discuss ",          "let's talk about ",      "lets talk about ",
    "let's discuss ",            "i just had an idea about ", "i had an idea about ", "this is about ",
    "today we're talking about ", "today we are talking about ", "we're talking about ", "we should discuss ",
    "i want to discuss ",        "we are talking about ",  "we should talk about ",  "i want to talk about "};
constexpr std::array<std::string_view, 8> recording_openings = {
    "this is a meeting",   "this is the meeting", "this is a call",        "this is the call",
    "this is a test",      "this is a recording", "this is the recording", "this is just a test"};
constexpr std::array<std::string_view, 3> greeting_first_words = {"hi", "hello", "hey"};
constexpr std::array<std::string_view, 29> filler_words = {
    "a",   "all", "alright", "and",  "be",   "call",      "doing", "for",  "gonna", "going",
    "here", "is", "just",    "meeting", "now", "ok",      "okay",  "recording", "right", "so",
    "test", "that", "the",   "this", "uh",   "um",        "we",    "we're", "well"};
constexpr std::array<std::string_view, 61> greeting_words = {
    "hey",    "hi",      "hello",   "hola",     "everyone", "everybody", "folks",       "guys",     "all",
    "team",   "welcome", "good",    "morning",  "afternoon", "evening",  "thanks",      "thank",    "you",
    "for",    "joining", "coming",  "being",    "here",     "to",        "the",         "today",    "so",
    "ok",     "okay",    "alright", "yay",      "great",    "see",       "nice",        "meet",     "glad",
    "i'm",    "im",      "i",       "it's",     "bienvenidos", "bienvenidas", "todos", "gracias",  "buenas",
    "buenos", "d\u00edas", "dias",  "tardes",   "noches",   "buen",      "d\u00eda",   "dia",      "a",
    "and",    "let's",   "lets",    "get",      "started",  "start",     "begin"};
constexpr std::array<std::string_view, 15> small_words = {"a",  "an", "and", "as", "at", "by", "for", "from",
                                                          "in", "of", "on", "or",  "the", "to", "with"};
constexpr std::array<std::string_view, 7> generic_explicit_titles = {"memo",      "call",        "note",
                                                                     "meeting",   "recording",   "voice memo",
                                                                     "conversation"};
constexpr std::array<std::string_view, 8> generic_model_titles = {"call",     "memo",      "sync",
                                                                  "meeting",  "untitled",  "recording",
                                                                  "conversation", "untitled recording"};
constexpr std::array<std::string_view, 21> generic_model_words = {
    "call", "chat", "memo", "sync", "notes", "title", "review", "update", "meeting", "recording", "discussion",
    "conversation", "and", "for", "the", "an", "of", "on", "to", "a", "with"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Each white-space piece trimmed of the characters `keep` refuses at its ends, lower-cased.
std::vector<std::string> tokens(std::string_view text, bool (*keep)(char32_t)) {
  std::vector<std::string> out;
  for (std::string_view piece : base::text::split_white_space(text)) {
    std::size_t begin = piece.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < piece.size();) {
      const base::text::Scalar s = base::text::decode(piece, at);
      if (s.valid && keep(s.value)) {
        begin = std::min(begin, at);
        end = at + s.size;
      }
      at += s.size;
    }
    if (begin < end) out.push_back(base::text::to_lower(piece.substr(begin, end - begin)));
  }
  return out;
}

bool alnum(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }
bool heuristic_char(char32_t c) { return alnum(c) || c == '-' || c == '\''; }
bool quality_char(char32_t c) { return alnum(c) || c == '\'' || c == '&' || c == U'\u00d7'; }

std::string upper_first(std::string_view lower) {
  if (lower.empty()) return {};
  const base::text::Scalar first = base::text::decode(lower, 0);
  if (!first.valid) return std::string(lower);
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(first.value));
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(out, 8, in, in_len, "", &status);
  if (U_FAILURE(status)) return std::string(lower);
  std::string result;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(out, i, n, c);
    base::text::append_utf8(result, static_cast<char32_t>(c));
  }
  return result + std::string(lower.substr(first.size));
}

std::string case_word(std::string_view word, std::size_t position) {
  if (std::ranges::any_of(word, [](char c) { return c >= '0' && c <= '9'; })) return std::string(word);
  if (std::ranges::count_if(word, [](char c) { return c >= 'A' && c <= 'Z'; }) > 1) return std::string(word);
  const std::string lower = base::text::to_lower(word);
  if (position > 0 && listed(small_words, lower)) return lower;
  return upper_first(lower);
}

// `s` is valid UTF-8.
std::string_view trim_space_punct(std::string_view s) {
  return base::text::trim_scalars(
      s, [](const base::text::Scalar& c) { return c.valid && note::is_space_or_punctuation(c.value); });
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::text::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// "Okay so, well ..." loses its filler openers one after another.
std::string strip_filler_openers(std::string candidate) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view opener : filler_openers) {
      if (!starts_with_ignoring_ascii_case(candidate, opener)) continue;
      std::string_view rest = std::string_view(candidate).substr(opener.size());
      if (!rest.empty()) {
        const base::text::Scalar next = base::text::decode(rest, 0);
        if (!(next.valid && (base::text::is_white_space(next.value) || std::u32string_view(U"!,.?").find(next.value) !=
                                                                     std::u32string_view::npos)))
          continue;
      }
      while (!rest.empty()) {
        const base::text::Scalar c = base::text::decode(rest, 0);
        if (!(c.valid && (base::text::is_white_space(c.value) || std::u32string_view(U"!,.?").find(c.value) !=
                                                               std::u32string_view::npos)))
          break;
        rest.remove_prefix(c.size);
      }
      candidate = std::string(rest);
      again = true;
      break;
    }
  }
  return candidate;
}

std::string strip_lead_in(const std::string& candidate) {
  const std::string lower = base::text::to_lower(candidate);
  for (std::string_view phrase : lead_ins) {
    if (!lower.starts_with(phrase)) continue;
    // The phrase is ASCII, so its characters are its bytes in the candidate too.
    if (!starts_with_ignoring_ascii_case(candidate, phrase)) break;
    return note::collapse_white_space(candidate.substr(phrase.size()));
  }
  return candidate;
}

bool is_generic(const std::vector<std::string>& words) {
  if (words.empty()) return true;
  if (listed(greeting_first_words, words.front()) && words.size() <= 4) return true;
  for (std::string_view opening : recording_openings) {
    const std::vector<std::string_view> parts = base::text::split_white_space(opening);
    if (parts.size() <= words.size() && std::equal(parts.begin(), parts.end(), words.begin())) return true;
  }
  return std::ranges::all_of(words, [](const std::string& w) { return listed(filler_words, w); });
}

double latin_share(std::string_view candidate) {
  std::size_t all = 0;
  std::size_t latin = 0;
  for (std::size_t at = 0; at < candidate.size();) {
    const base::text::Scalar c = base::text::decode(candidate, at);
    ++all;
    const char32_t v = c.value;
    if (c.valid && ((v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || (v >= 0xC0 && v <= 0x24F) ||
                    (v >= 0x1E00 && v <= 0x1EFF)))
      ++latin;
    at += c.size;
  }
  return all == 0 ? 0.0 : static_cast<double>(latin) / static_cast<double>(all);
}

std::string candidate_title(std::string candidate) {
  candidate = strip_filler_openers(std::string(base::text::trim_white_space(candidate)));
  candidate = strip_lead_in(note::collapse_white_space(candidate));
  if (candidate.empty()) return std::string(untitled_recording);
  if (is_generic(tokens(candidate, heuristic_char))) {
    diag::emit(diag::Level::Debug, diag_target, "rejecting generic conversational title candidate",
               {{"candidate", diag::quoted(candidate)}});
    return std::string(untitled_recording);
  }
  const std::string_view first_sentence = std::string_view(candidate).substr(0, candidate.find_first_of("!.?"));
  const std::vector<std::string> sentence = tokens(first_sentence, heuristic_char);
  if (!sentence.empty() && std::ranges::all_of(sentence, [](const std::string& w) { return listed(greeting_words, w); })) {
    diag::emit(diag::Level::Debug, diag_target, "rejecting greeting as title", {{"candidate", diag::quoted(candidate)}});
    return std::string(untitled_recording);
  }
  if (const double share = latin_share(candidate); share < 0.5) {
    diag::emit(diag::Level::Debug, diag_target, "rejecting non-Latin title as likely hallucination",
               {{"candidate", diag::quoted(candidate)}, {"latin_ratio", std::to_string(share)}});
    return std::string(untitled_recording);
  }
  return clip_title(title_case(candidate));
}

std::uint64_t ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

std::string clip_title(std::string_view title) {
  const std::string valid = base::text::to_valid_utf8(title);
  if (base::text::count_chars(valid) <= 60) return valid;
  std::size_t at = 0;
  for (int i = 0; i < 57; ++i) at += base::text::decode(valid, at).size;
  return valid.substr(0, at) + "...";
}

std::string title_case(std::string_view input) {
  const std::string valid = base::text::to_valid_utf8(input);
  std::string_view s = trim_space_punct(valid);
  s = base::text::trim_white_space(s.substr(0, s.find_first_of("\n!.?")));
  std::string out;
  std::size_t position = 0;
  for (std::string_view word : base::text::split_white_space(s)) {
    if (!out.empty()) out += ' ';
    out += case_word(word, position++);
  }
  return out;
}

std::string capitalize_word(std::string_view word) { return upper_first(base::text::to_lower(base::text::to_valid_utf8(word))); }

std::optional<std::string> usable_title(std::string_view title) {
  const std::string normal = note::collapse_white_space(title);
  if (normal.empty() || listed(generic_explicit_titles, base::text::to_lower(normal))) return std::nullopt;
  return title_case(normal);
}

std::optional<std::string> line_speech_text(std::string_view line) { return transcribe::normalize_transcript_line(line); }

std::string generate_title(std::string_view transcript, const std::optional<std::string>& explicit_title) {
  if (explicit_title)
    if (auto usable = usable_title(*explicit_title)) return clip_title(*usable);
  for (std::string_view line : base::text::lines(transcript))
    if (auto speech = line_speech_text(line)) return candidate_title(std::move(*speech));
  return std::string(untitled_recording);
}

std::optional<std::string> calendar_meeting_title(const config::Config& config, const std::optional<std::string>& event_title) {
  if (!event_title) return std::nullopt;
  const std::string normal = note::collapse_white_space(*event_title);
  if (normal.empty()) return std::nullopt;
  if (!config.calendar.use_event_title_for_meeting_title && !usable_title(normal)) return std::nullopt;
  return clip_title(normal);
}

bool llm_title_passes_quality(std::string_view candidate) {
  const std::string valid = base::text::to_valid_utf8(candidate);
  if (valid.empty() || base::text::count_chars(valid) > 80 || note::looks_like_instruction_echo(valid)) return false;
  const std::vector<std::string> words = tokens(valid, quality_char);
  if (words.size() < 2 || words.size() > 12) return false;
  if (listed(generic_model_titles, joined(words))) return false;
  return !std::ranges::all_of(words, [](const std::string& w) { return listed(generic_model_words, w); });
}

std::expected<summarize::TitleRefinement, ServiceError> summaries_title(const std::optional<summarize::PellumAiOutcome>& gateway,
                                                                        const summarize::TitleInput& input) {
  auto refined = summarize::title_from(gateway, input);
  if (!refined) return std::unexpected(ServiceError::Failed{refined.error().display()});
  return std::move(*refined);
}

TitleGeneration decide_title(const TitleRequest& request, const config::Config& config) {
  return decide_title(request, config, summaries_title);
}

TitleGeneration decide_title(const TitleRequest& r, const config::Config& config, const TitleRefiner& refine) {
  const auto fallback = [&](std::string detail, std::string outcome = "fallback") {
    return TitleGeneration{r.base_title, std::nullopt, std::nullopt, std::move(detail), std::move(outcome), 0, 0};
  };
  if (r.explicit_title) return fallback("explicit-title");
  if (calendar_meeting_title(config, r.event_title)) return fallback("calendar-event-title", "calendar");
  if (!r.summary_text || base::text::trim_white_space(base::text::to_valid_utf8(*r.summary_text)).empty())
    return fallback("missing-summary-text");
  if (!r.summary) return fallback("missing-summary-struct");

  const std::optional<std::string> model = summarize::title_refinement_model(config);
  const std::uint64_t input_chars = summarize::title_refinement_input_chars(*r.summary_text, *r.summary, r.entities);
  const auto start = std::chrono::steady_clock::now();
  const auto refined =
      refine(r.gateway, summarize::TitleInput{*r.summary_text, *r.summary, r.entities, config, std::nullopt});
  const std::uint64_t duration = ms_between(start, std::chrono::steady_clock::now());
  if (!refined) return {r.base_title, std::nullopt, model, refined.error().text(), "error", input_chars, duration};

  std::string candidate = note::sanitize_llm_title_candidate(refined->title);
  std::optional<std::string> refined_model;
  if (!refined->model.empty()) refined_model = refined->model;
  if (llm_title_passes_quality(candidate))
    return {candidate, candidate, refined_model, std::nullopt, "llm", refined->input_chars, duration};
  const std::string label = note::looks_like_instruction_echo(candidate) ? "rejected-echo" : "rejected-title";
  return {r.base_title, std::nullopt, refined_model, label + ": " + candidate, "fallback", refined->input_chars, duration};
}

std::expected<std::filesystem::path, MarkdownError> rename_meeting_waiting(const std::filesystem::path& path,
                                                                          std::string_view title,
                                                                          std::chrono::milliseconds wait) {
  // The rename re-reads the note under its lock each time, so a retry never works from a stale text.
  return retry_while_busy([&] { return note::markdown::rename_meeting(path, title); }, wait);
}

namespace {

// A meeting is kept in its space by its note's path: a renamed note takes its space and
// any dismissed suggestion with it. Without a spaces file there is nothing to follow,
// and none is made.
void follow_in_spaces(const std::filesystem::path& meetings_dir, const std::filesystem::path& from,
                      const std::filesystem::path& to) {
  std::error_code ec;
  if (meetings_dir.empty() || !std::filesystem::exists(calendar::meeting_spaces::store_path(meetings_dir), ec)) return;
  if (auto moved = calendar::meeting_spaces::move_meeting(meetings_dir, from, to); !moved)
    diag::emit(diag::Level::Warn, diag_target, "a renamed meeting could not keep its space",
               {{"error", diag::quoted(moved.error().message)}, {"output", diag::quoted(to.string())}});
}

}  // namespace

void apply_title_generation(const std::filesystem::path& starting_path, NoteHandle& note, note::markdown::Frontmatter& fm,
                            TitleGeneration g, const std::string& log_label, const std::filesystem::path& meetings_dir) {
  const auto start = std::chrono::steady_clock::now();
  if (!g.refined) {
    fm.title = g.title;
  } else if (*g.refined == note.title) {
    fm.title = *g.refined;
  } else if (auto renamed = rename_meeting_waiting(note.path, *g.refined)) {
    follow_in_spaces(meetings_dir, note.path, *renamed);
    if (auto followed = note::markdown::follow_moved_note(meetings_dir, note.path, *renamed); !followed)
      diag::emit(diag::Level::Warn, diag_target, "the ids a renamed meeting was given could not follow it",
                 {{"error", diag::quoted(followed.error().text())}, {"output", diag::quoted(renamed->string())}});
    note.path = *renamed;
    note.title = *g.refined;
    fm.title = *g.refined;
  } else {
    diag::emit(diag::Level::Warn, diag_target, "failed to apply LLM-refined title",
               {{"error", diag::quoted(renamed.error().text())},
                {"output", diag::quoted(note.path.string())},
                {"refined_title", diag::quoted(*g.refined)}});
    g.outcome = "error";
    g.detail = renamed.error().text();
  }
  nlohmann::json extra = {{"outcome", g.outcome},
                          {"model", g.model ? nlohmann::json(*g.model) : nlohmann::json(nullptr)},
                          {"input_chars", g.input_chars},
                          {"title", note.title},
                          {"apply_ms", ms_between(start, std::chrono::steady_clock::now())}};
  if (g.detail) extra["detail"] = *g.detail;
  if (note.path != starting_path) extra["output"] = note.path.string();
  base::logging::log_step("title_generation", log_label, g.duration_ms, std::move(extra));
}

}  // namespace orvane::pipeline
