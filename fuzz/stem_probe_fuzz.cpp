// The stem probe over an outside file: the bounded header walk, the encoding guess,
// the level scan and the in-place header repair, on a stem written into the temporary
// home. A stem the probe mended probes again without another repair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "fuzz_home.hpp"
#include "orvane/capture/stem_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sp = orvane::capture::stem_probe;
  const auto path = orvane::fuzz::Home::get().path() / "stem.wav";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto probe = sp::probe_stem_file(path);
  if (!probe) {
    (void)probe.error().text();
    return 0;
  }
  (void)sp::stem_state_label(*probe);
  if (probe->header_repaired || probe->format_repaired) {
    auto again = sp::probe_stem_file(path);
    if (again && (again->header_repaired || again->format_repaired)) std::abort();
  }
  return 0;
}
