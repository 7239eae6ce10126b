// How far a transcription has come, for whoever shows it: the caller hands the callback
// in with the decode hints, and every layer (chunks, voice-activity spans, whisper.cpp's
// own progress callback) reports in seconds of the recording it was given.
#pragma once

#include <functional>

namespace orvane::transcribe {

// (seconds of the recording transcribed, seconds in the recording). Called on the
// transcribing thread, from inside whisper.cpp's decode loop: keep it short, and never
// let it throw.
using AudioProgress = std::function<void(double done_secs, double total_secs)>;

}  // namespace orvane::transcribe
