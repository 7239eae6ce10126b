// The helpers' answers as call detection and call capture read them: from text, so a
// repeated key, a trailing word or a process id out of range spoils the whole answer.
#include "orvane/desktop_calls/call_input.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop_calls {
namespace {

using call_detect::AudioInputSnapshot;
using Pids = std::set<std::uint32_t>;

TEST(CallInputSnapshot, ReportedAndUnreportedStatesStayApart) {
  struct Case {
    const char* line;
    AudioInputSnapshot snapshot;
  };
  const Case cases[] = {
      // Not reported is not the same as empty.
      {R"({"mic_live":true})", {true, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"mic_live":false,"active_input_pids":[]})", {false, std::nullopt, Pids{}, std::nullopt}},
      {R"({"active_input_pids":[812,90,812],"active_output_pids":null,"device_active":true,"mic_live":true})",
       {true, true, Pids{90, 812}, std::nullopt}},
      {R"({"mic_live":true,"device_active":null,"active_output_pids":[4294967295],"sink":{"x":[1,-2]}})",
       {true, std::nullopt, std::nullopt, Pids{4294967295u}}},
      {" {\"mic_live\":false}\n", {false, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& [line, snapshot] : cases) EXPECT_EQ(call_detect::read_call_input_snapshot(line), snapshot) << line;
}

TEST(CallInputSnapshot, AnAnswerThatDoesNotReadIsAFailedQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"mic_live":true,"active_input_pids":[-1]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 40"},
      {R"({"mic_live":true,"active_input_pids":[4294967296]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
      {R"({"mic_live":true,"mic_live":false})", "duplicate field `mic_live` at line 1 column 27"},
      {R"({"device_active":true})", "missing field `mic_live` at line 1 column 22"},
      {R"({"mic_live":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
      {R"({"mic_live":true} {"mic_live":true})", "trailing characters at line 1 column 19"},
      {R"(ERR busy)", "expected value at line 1 column 1"},
  };
  for (const auto& [line, error] : cases) {
    EXPECT_EQ(call_detect::read_call_input_snapshot(line), std::nullopt) << line;
    const auto read = json::read<AudioInputSnapshot>(line);
    ASSERT_FALSE(read) << line;
    EXPECT_EQ(read.error().text(), error) << line;
  }
}

TEST(MicrophoneInventory, TheRecordersListOrItsReadingError) {
  using call_capture::MicrophoneInventory;
  using call_capture::read_microphone_inventory;
  using Outcome = std::expected<MicrophoneInventory, std::string>;
  const std::pair<const char*, Outcome> cases[] = {
      {R"({"devices":["USB Mic","Built-in"]})", MicrophoneInventory{{"USB Mic", "Built-in"}}},
      {R"({"devices":[],"default":"x"})", MicrophoneInventory{}},
      {R"(  ["USB Mic"])", MicrophoneInventory{{"USB Mic"}}},
      {"{}", std::unexpected("invalid native-call microphone inventory: missing field `devices` at line 1 column 2")},
      {R"({"devices":null})",
       std::unexpected("invalid native-call microphone inventory: invalid type: null, expected a sequence at line 1 "
                       "column 15")},
      {R"({"devices":["a"],"devices":["b"]})",
       std::unexpected("invalid native-call microphone inventory: duplicate field `devices` at line 1 column 26")},
  };
  for (const auto& [output, outcome] : cases) {
    const auto read = read_microphone_inventory(output);
    EXPECT_EQ(read ? Outcome(*read) : Outcome(std::unexpected(read.error().text())), outcome) << output;
  }
}

}  // namespace
}  // namespace orvane::desktop_calls
