// How research runs score a transcript against its reference: one normalization of
// every text, the word error rate over it, and the plain-substring term check. The
// decode-hint evaluation and the speech benchmark both score through here, so their
// figures are comparable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::research {

// Each line trimmed of Unicode white space and stripped of its leading bracket groups
// ("[00:01] [Speaker 1] hello" keeps "hello"; a line whose leading "[" is never closed
// is dropped), white space collapsed, lowercased with the full Unicode mapping; the
// kept lines joined by single spaces. Punctuation stays. Invalid UTF-8 becomes U+FFFD.
std::string normalize_eval_text(std::string_view text);

// The normalized text with every character that is neither a letter, a digit nor
// white space replaced by a space, then white space collapsed again.
std::string strip_punctuation(std::string_view text);

// The word-level Levenshtein distance of two word lists (words equal only when their
// bytes are); two rows of the table, so memory grows with the shorter side only.
std::size_t word_edit_distance(const std::vector<std::string_view>& reference,
                               const std::vector<std::string_view>& hypothesis);

// Edits over reference words, of texts already normalized; words are the runs between
// Unicode white space. An empty reference gives 1.0 against any word and 0.0 against
// none. Can exceed 1.0.
double word_error_rate(std::string_view reference, std::string_view hypothesis);

// The terms (in list order, as written, repeats kept) whose full lowercase form occurs
// anywhere in the full lowercase form of `text`, as a plain substring; an empty term
// always occurs.
std::vector<std::string> term_hits(const std::vector<std::string>& terms, std::string_view text);

}  // namespace orvane::research
