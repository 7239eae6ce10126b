// Finding ffmpeg, an optional outside program: the ORVANE_FFMPEG override, else the
// search path, else the usual install places; and a short bounded "-version" run that
// proves the program found really launches as ffmpeg. Nothing is cached: each call
// looks again.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace orvane::transcribe::ffmpeg {

// Why no usable ffmpeg was found; the message is the whole text users see.
struct ResolveFfmpegError {
  std::string message;

  const std::string& text() const { return message; }
  bool operator==(const ResolveFfmpegError&) const = default;
};

// Names the only ffmpeg to use when set, to any value.
inline constexpr std::string_view override_variable = "ORVANE_FFMPEG";

// Looked at in this order after the search path.
inline constexpr std::array<std::string_view, 3> fixed_locations = {
    "/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"};

// The path of an executable ffmpeg file, or a message listing every place looked at.
std::expected<std::filesystem::path, ResolveFfmpegError> resolve_ffmpeg();

// As resolve_ffmpeg, looking at `fixed` instead of the usual install places.
std::expected<std::filesystem::path, ResolveFfmpegError> resolve_ffmpeg_among(std::span<const std::string_view> fixed);

// As resolve_ffmpeg, then runs the program with "-version" as a bounded child (3 s,
// 65,536 bytes of stdout, the last 65,536 of stderr, no input) and accepts it only when
// it exits successfully and prints an ffmpeg version banner. Blocks the calling thread
// for at most about those 3 s.
std::expected<std::filesystem::path, ResolveFfmpegError> resolve_launchable_ffmpeg();

}  // namespace orvane::transcribe::ffmpeg
