#include "orvane/agents_import/palette.hpp"

namespace orvane::agents_import::palette {}  // namespace orvane::agents_import::palette
