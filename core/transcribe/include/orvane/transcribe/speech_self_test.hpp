// The speech worker's self-tests the desktop program runs on request: the transport one
// sends a fixed frame through the worker program and checks its receipt; the runtime
// one needs a recogniser, which no Linux build has, and refuses.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::transcribe::apple_speech_worker {

// "--apple-speech-runtime-acceptance" or "--apple-speech-transport-acceptance" as the
// first argument (after the program name): runs that self-test, writes its lines and
// returns the exit status (0, 1, or 64 when any further argument was given). Nothing
// for any other command line.
std::optional<int> run_acceptance_self_test(std::span<const std::string_view> args, std::FILE* out, std::FILE* err);

}  // namespace orvane::transcribe::apple_speech_worker
