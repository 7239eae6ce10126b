// The speech worker service's answer to the transport self-test: what it received of
// the one fixed test frame. The client accepts the transport only when the receipt
// describes exactly the samples it sent. The service is macOS-only; the receipt and
// its check stay portable.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvane/base/json/record.hpp"

namespace orvane::transcribe::apple_speech_worker {

struct TransportAcceptanceReceipt {
  std::string kind;
  std::uint32_t schema_version = 0;
  std::uint64_t sample_count = 0;
  std::string checksum;
  bool runtime_supported = false;

  static const json::Record<TransportAcceptanceReceipt>& json_record();
  bool operator==(const TransportAcceptanceReceipt&) const = default;
};

inline constexpr std::uint64_t acceptance_sample_count = 16000;

// The reply payload as a receipt; strings must be valid UTF-8.
json::Read<TransportAcceptanceReceipt> read_receipt(std::string_view bytes);

// 64-bit FNV-1a over the samples' little-endian bytes, as 16 lowercase hexadecimal
// digits. It detects damage in transit; it is not a secret.
std::string samples_checksum(std::span<const float> samples);

// Why the self-test refuses a reply.
struct ReceiptError {
  struct Unreadable { std::string reason; };  // the reader's own text
  struct Mismatch {};                         // it reads, but not as the bytes sent
  using Variant = std::variant<Unreadable, Mismatch>;

  ReceiptError(Unreadable alt) : value(std::move(alt)) {}
  ReceiptError(Mismatch alt) : value(alt) {}
  // "signed Apple Speech byte transport failed: {}" or "signed Apple Speech transport
  // receipt did not match the exact authenticated bytes".
  std::string text() const;

  Variant value;
};

// The self-test's verdict on a reply to `sent`: the receipt's `runtimeSupported` when
// it reads and matches exactly.
std::expected<bool, ReceiptError> accept_receipt(std::string_view reply, std::span<const float> sent);

}  // namespace orvane::transcribe::apple_speech_worker
