// The day's note's test seam: a point right after the note got its name and before the
// temporary's name is dropped, where a test runs a second writer.
#pragma once

#include <string_view>

#include "orvane/base/util/seam.hpp"

namespace orvane::dictation_session::outputs_seam {

struct PointTag;
using ScopedHook = base::util::Seam<PointTag>::ScopedHook;

inline void reach(std::string_view point) { base::util::Seam<PointTag>::reach(point); }

}  // namespace orvane::dictation_session::outputs_seam
