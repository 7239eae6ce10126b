#include <gtest/gtest.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include <vector>

#include "orvane/transcribe/speech_worker_receipt.hpp"

namespace orvane::transcribe::apple_speech_worker {
namespace {

std::vector<float> frame() {
  std::vector<float> samples(acceptance_sample_count);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 97) / 1000.0f;
  return samples;
}

std::string receipt(std::string_view checksum, std::string_view count = "16000", std::string_view version = "1",
                    std::string_view kind = "transport-acceptance") {
  return fmt::format(R"({{"runtimeSupported":true,"checksum":"{}","sampleCount":{},"schemaVersion":{},"kind":"{}"}})",
                     checksum, count, version, kind);
}

TEST(TransportReceipt, ChecksumIsFnv1aOverLittleEndianBytes) {
  EXPECT_EQ(samples_checksum({}), "cbf29ce484222325");  // the offset basis
  // 1.0f is the bytes 00 00 80 3f.
  const float one[] = {1.0f};
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned byte : {0x00u, 0x00u, 0x80u, 0x3fu}) h = (h ^ byte) * 0x100000001b3ull;
  EXPECT_EQ(samples_checksum(one), fmt::format("{:016x}", h));
  EXPECT_EQ(samples_checksum(one).size(), 16u);
}

TEST(TransportReceipt, AcceptsOnlyAnExactMatch) {
  const auto sent = frame();
  const std::string sum = samples_checksum(sent);
  std::string upper = sum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string mismatch = "signed Apple Speech transport receipt did not match the exact authenticated bytes";
  const std::pair<std::string, std::expected<bool, std::string>> cases[] = {
      {receipt(sum), true},
      {receipt(sum).insert(1, R"("extra":[1],)"), true},
      {receipt(upper), std::unexpected(mismatch)},
      {receipt("0" + sum.substr(1)), std::unexpected(mismatch)},
      {receipt(sum, "15999"), std::unexpected(mismatch)},
      {receipt(sum, "16000", "2"), std::unexpected(mismatch)},
      {receipt(sum, "16000", "1", "transport"), std::unexpected(mismatch)},
      {receipt(sum, "16000.0"),
       std::unexpected("signed Apple Speech byte transport failed: invalid type: floating point `16000.0`, expected u64 "
                       "at line 1 column 76")},
      {R"({"kind":"transport-acceptance","schemaVersion":1,"sampleCount":16000,"checksum":"x"})",
       std::unexpected("signed Apple Speech byte transport failed: missing field `runtimeSupported` at line 1 column 84")},
      {"", std::unexpected("signed Apple Speech byte transport failed: EOF while parsing a value at line 1 column 0")},
  };
  for (const auto& [reply, want] : cases) {
    auto accepted = accept_receipt(reply, sent);
    const std::expected<bool, std::string> got =
        accepted ? std::expected<bool, std::string>(*accepted) : std::unexpected(accepted.error().text());
    EXPECT_EQ(got, want) << reply << "\n" << (got ? "accepted" : got.error());
  }
}

TEST(TransportReceipt, LeadingZerosOfTheChecksumMatter) {
  // A frame whose checksum starts with a zero digit, found by search: the receipt must
  // carry all sixteen digits.
  std::vector<float> sent(acceptance_sample_count, 0.0f);
  for (std::uint32_t seed = 0;; ++seed) {
    sent[0] = static_cast<float>(seed);
    if (samples_checksum(sent).front() == '0') break;
  }
  const std::string sum = samples_checksum(sent);
  const std::string trimmed = sum.substr(sum.find_first_not_of('0'));
  EXPECT_TRUE(accept_receipt(receipt(sum), sent));
  EXPECT_FALSE(accept_receipt(receipt(trimmed), sent));
}

TEST(TransportReceipt, ArrayFormNeedsAllFive) {
  EXPECT_TRUE(read_receipt(R"(["transport-acceptance",1,16000,"00",false])"));
  EXPECT_EQ(read_receipt(R"(["transport-acceptance",1,16000,"00"])").error().message,
            "invalid length 4, expected struct TransportAcceptanceReceipt with 5 elements");
}

}  // namespace
}  // namespace orvane::transcribe::apple_speech_worker
