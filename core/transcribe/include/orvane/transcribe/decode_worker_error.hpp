// Why the decode worker could not turn an input into private PCM, or why that PCM
// could not be read back: the worker's choice, its start, its own refusal, and the
// reopening of what it left.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::transcribe::audio_decode_worker {

// Why no worker executable could be chosen; text() is the sentence users see.
struct ResolveWorkerError {
  struct HostUnavailable {};  // the running program's own path did not read
  struct HostUnbound {};      // one of ours, yet neither it nor a sibling could be bound
  struct SiblingUnbound { std::string reason; };  // the open or check that failed
  struct NoSibling {};
  using Variant = std::variant<HostUnavailable, HostUnbound, SiblingUnbound, NoSibling>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ResolveWorkerError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

struct DecodeWorkerError {
  struct Resolve { ResolveWorkerError error; };
  struct Unbound {};                               // the snapshot could not be bound to a command
  struct NotStarted { std::string child_text; };   // the bounded child's own text
  struct Failed { std::string child_text; };
  struct Rejected { std::string detail; };         // exit 65: the input itself, last stderr line
  struct FailedClosed { std::string detail; };
  struct Reopen { IoError error; };
  struct Read { TranscribeError error; };
  using Variant = std::variant<Resolve, Unbound, NotStarted, Failed, Rejected, FailedClosed, Reopen, Read>;

  template <orvane::detail::AlternativeOf<Variant> A>
  DecodeWorkerError(A alt) : value(std::move(alt)) {}
  DecodeWorkerError(ResolveWorkerError error) : value(Resolve{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::transcribe::audio_decode_worker
