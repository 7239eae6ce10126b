// The opening "¿" and "¡" a Spanish dictation needs: recognisers and spoken punctuation
// give only the closing marks.
#pragma once

#include <string>
#include <string_view>

namespace orvane::dictation::dictation_es {

// Each question or exclamation gets its opening mark: before a tag ("..., ¿verdad?"),
// after a leading interjection ("oye, ¿vienes?"), else at the sentence start; a final
// unpunctuated sentence opening with a question word ("dónde estás") becomes a question.
std::string add_inverted_marks(std::string_view text);

}  // namespace orvane::dictation::dictation_es
