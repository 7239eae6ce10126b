// The recording sidecar's test seam.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::live_transcriber {

struct SidecarSeamTag {};
// "sidecar.start_drain", "sidecar.start_transcribe": reached on the sidecar's thread
// just before each of its threads is started; a hook that throws std::system_error
// stands for a thread the system could not start. "sidecar.window": before each window
// the consumer loop takes; a hook that throws there stands for a fault in the loop.
using sidecar_seam = base::util::Seam<SidecarSeamTag>;

}  // namespace orvane::live_transcriber
