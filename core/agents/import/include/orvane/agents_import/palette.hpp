// The command palette: the actions that make sense now, and running one of them.
#pragma once

namespace orvane::agents_import::palette {}  // namespace orvane::agents_import::palette
