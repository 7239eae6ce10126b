// Why a diarization step gave no result. The deadline, a cancellation and a budget
// that ran out have their own variants, so their sentences are written in one place;
// anything else is the sentence of the layer that failed (a WAV reader, a model file,
// ONNX Runtime, an engine), carried as it is.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::speakers::diarize {

struct DiarizeError {
  struct DeadlineExceeded {};
  struct Cancelled {};
  struct BudgetExceeded { std::string what; };  // "segment", "observation", "speaker-template"
  struct Failed { std::string message; };
  using Variant = std::variant<DeadlineExceeded, Cancelled, BudgetExceeded, Failed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  DiarizeError(A alt) : value(std::move(alt)) {}
  std::string text() const;
  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }

  Variant value;
};

template <class T>
using DiarizeResult = std::expected<T, DiarizeError>;

// A sentence from a layer that reports failures as text.
inline DiarizeError diarize_failed(std::string message) { return DiarizeError::Failed{std::move(message)}; }

}  // namespace orvane::speakers::diarize
