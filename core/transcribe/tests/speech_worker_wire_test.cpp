// The worker's messages on the wire: every value type the exchange uses survives the
// trip, and bytes that are not one MessagePack map are no message.
#include "orvane/transcribe/speech_worker_wire.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::transcribe::speech_worker_wire {
namespace {

using xpc_transport::Data;
using xpc_transport::Dictionary;

TEST(SpeechWorkerWire, RoundTripAndRefusals) {
  Dictionary d;
  d.set("command", std::string("chunk"));
  d.set("sequence", std::uint64_t{18'446'744'073'709'551'615ull});
  d.set("data", Data{std::string("\0\xff\x01", 3)});
  d.set("ok", true);
  d.set("terminal", false);
  d.set("unlisted", std::string("not sent"));
  auto back = decode(encode(d));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->string("command"), "chunk");
  EXPECT_EQ(back->u64("sequence"), 18'446'744'073'709'551'615ull);
  EXPECT_EQ(back->data("data"), std::string_view("\0\xff\x01", 3));
  EXPECT_TRUE(back->flag("ok"));
  EXPECT_EQ(back->find("terminal") != nullptr && !back->flag("terminal"), true);
  EXPECT_EQ(back->find("unlisted"), nullptr);
  // Bytes travel as MessagePack binary, told apart from a string.
  const auto j = nlohmann::json::from_msgpack(encode(d));
  EXPECT_TRUE(j.at("data").is_binary());

  const auto pack = [](const nlohmann::json& v) {
    auto bytes = nlohmann::json::to_msgpack(v);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_FALSE(decode(""));
  EXPECT_FALSE(decode("\xc1"));                         // never used in MessagePack
  EXPECT_FALSE(decode(pack(nlohmann::json::array())));  // not a map
  EXPECT_FALSE(decode(pack({{"ok", true}}) + "x"));     // trailing bytes
  // Values of other types are as good as missing.
  auto odd = decode(pack({{"offset", -3}, {"sequence", 1.5}, {"command", {1, 2}}}));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->u64("offset"), std::nullopt);
  EXPECT_EQ(odd->u64("sequence"), std::nullopt);
  EXPECT_EQ(odd->string("command"), std::nullopt);
}

}  // namespace
}  // namespace orvane::transcribe::speech_worker_wire
