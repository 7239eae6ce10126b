// The kind of text field a dictation goes into; the cleanup, the result preparation, the
// polish lookup and the cursor shaping switch on it.
#pragma once

#include <cstdint>

namespace orvane::dictation {

enum class DictationTargetKind : std::uint8_t { terminal_code = 0, agent_prompt = 1, chat = 2, email_document = 3, unknown = 4 };

}  // namespace orvane::dictation
