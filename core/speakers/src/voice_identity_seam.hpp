// Test seam of voice identity: reached at "speaker sample checked" after remembering
// has looked for an existing sample of the speaker and before it inserts one.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::speakers::voice_identity {

struct VoiceIdentitySeamTag {};
using VoiceIdentitySeam = base::util::Seam<VoiceIdentitySeamTag>;

}  // namespace orvane::speakers::voice_identity
