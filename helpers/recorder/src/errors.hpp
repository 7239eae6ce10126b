// The recorder's error values: a domain ("Sysrec" for its own, "PulseAudio" for the
// sound server's error numbers, "POSIX" for errno, "FFmpeg" for the muxer), a code and
// a whole sentence.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::sysrec {

struct RecorderError {
  std::string domain;
  std::int64_t code = 0;
  std::string message;
};

inline RecorderError sysrec_error(std::int64_t code, std::string message) {
  return {"Sysrec", code, std::move(message)};
}
RecorderError posix_error(int error_number, const std::string& what);

}  // namespace orvane::sysrec
