// The demo's built-in recording, embedded whole from the file the build speaks with
// scripts/make-demo-wav.
#include "commands/demo_wav.hpp"

asm(".pushsection .rodata\n"
    ".global pellum_demo_wav_begin\n"
    ".global pellum_demo_wav_end\n"
    ".balign 16\n"
    "pellum_demo_wav_begin:\n"
    ".incbin \"" PELLUM_DEMO_WAV "\"\n"
    "pellum_demo_wav_end:\n"
    ".popsection\n");

extern "C" const unsigned char pellum_demo_wav_begin[];
extern "C" const unsigned char pellum_demo_wav_end[];

namespace orvane::cli_app {

std::span<const unsigned char> demo_wav() {
  return {pellum_demo_wav_begin, static_cast<std::size_t>(pellum_demo_wav_end - pellum_demo_wav_begin)};
}

}  // namespace orvane::cli_app
