// Small text tests the polish uses: cues that a dictation is worth polishing (a question
// mark, Spanish "este," or "este" before an imperative) and the words two word sets share.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvane::dictation::dictation_polish {

using WordSet = std::unordered_set<std::string>;

// "?" or "¿" anywhere (no other question mark counts).
bool has_question_mark(std::string_view text);

// A word (between Unicode white space) that is "este," with A-Z folded.
bool has_este_comma(std::string_view text);

// Adjacent words "este" and one of "podes", "podés", "hacelo", "mandalo", "revisá",
// "revisalo", compared byte for byte: the caller strips and lower-cases the words.
bool has_este_imperative(std::span<const std::string> words);

// The number of byte-equal members the two sets share.
std::size_t shared_word_count(const WordSet& first, const WordSet& second);

}  // namespace orvane::dictation::dictation_polish
