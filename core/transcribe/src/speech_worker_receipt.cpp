#include "orvane/transcribe/speech_worker_receipt.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::transcribe::apple_speech_worker {

const json::Record<TransportAcceptanceReceipt>& TransportAcceptanceReceipt::json_record() {
  using R = TransportAcceptanceReceipt;
  static const json::Record<R> r{"TransportAcceptanceReceipt",
                                 {
                                     json::required("kind", &R::kind),
                                     json::required("schemaVersion", &R::schema_version),
                                     json::required("sampleCount", &R::sample_count),
                                     json::required("checksum", &R::checksum),
                                     json::required("runtimeSupported", &R::runtime_supported),
                                 }};
  return r;
}

json::Read<TransportAcceptanceReceipt> read_receipt(std::string_view bytes) {
  return json::read<TransportAcceptanceReceipt>(bytes);
}

std::string samples_checksum(std::span<const float> samples) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (float sample : samples) {
    const auto bits = std::bit_cast<std::uint32_t>(sample);
    for (int shift = 0; shift < 32; shift += 8) {  // little-endian whatever the host
      hash ^= (bits >> shift) & 0xffu;
      hash *= 0x100000001b3ull;
    }
  }
  return fmt::format("{:016x}", hash);
}

std::string ReceiptError::text() const {
  if (const auto* unreadable = std::get_if<Unreadable>(&value))
    return "signed Apple Speech byte transport failed: " + unreadable->reason;
  return "signed Apple Speech transport receipt did not match the exact authenticated bytes";
}

std::expected<bool, ReceiptError> accept_receipt(std::string_view reply, std::span<const float> sent) {
  auto receipt = read_receipt(reply);
  if (!receipt) return std::unexpected(ReceiptError::Unreadable{receipt.error().text()});
  if (receipt->kind != "transport-acceptance" || receipt->schema_version != 1 ||
      receipt->sample_count != acceptance_sample_count || receipt->sample_count != sent.size() ||
      receipt->checksum != samples_checksum(sent))
    return std::unexpected(ReceiptError::Mismatch{});
  return receipt->runtime_supported;
}

}  // namespace orvane::transcribe::apple_speech_worker
