// The connection protocol as a table of exchanges: each step is one event on one of two
// connections of a service, with the reply and the process's fate it must lead to. The
// frame's processing is a stand-in that answers a response of a chosen size.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service.hpp"

namespace orvane::speech_worker {
namespace {

using xpc_transport::Data;

const std::string nonce(16, '\x42');

// The tables below name only the fields a step checks; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct Step {
  int connection = 0;  // 0 or 1
  std::optional<Dictionary> event;
  // The reply expected: "ok", "busy", "terminal", and "length" or the data's size.
  std::optional<bool> ok;
  bool busy = false;
  bool terminal = false;
  std::optional<std::uint64_t> length;
  std::optional<std::size_t> data_size;
  std::optional<int> exit_status;
  bool cancel = false;
};

Dictionary message(std::string_view command, std::optional<std::string> with_nonce = nonce) {
  Dictionary d;
  d.set("command", std::string(command));
  if (with_nonce) d.set("service_nonce", Data{*with_nonce});
  return d;
}
Dictionary begin() { return message("begin", std::nullopt); }
Dictionary chunk(std::uint64_t sequence, std::size_t size) {
  Dictionary d = message("chunk");
  d.set("sequence", sequence);
  if (size != static_cast<std::size_t>(-1)) d.set("data", Data{std::string(size, 'f')});
  return d;
}
Dictionary finish(std::uint64_t sequence) {
  Dictionary d = message("finish");
  d.set("sequence", sequence);
  return d;
}
Dictionary pull(std::uint64_t offset) {
  Dictionary d = message("pull");
  d.set("offset", offset);
  return d;
}

Step ok(int connection, Dictionary event) { return {connection, std::move(event), true}; }
Step ends(int connection, Dictionary event, int status = exit_done) {
  return {connection, std::move(event), false, false, true, {}, {}, status};
}

struct Exchange {
  std::string name;
  std::size_t response_size;  // 0: the processing rejects the frame
  std::vector<Step> steps;
};

void play(const Exchange& x) {
  std::size_t processed_frame = 0;
  Service service(nonce, [&](std::string_view frame) -> std::expected<std::string, std::string> {
    processed_frame = frame.size();
    if (frame.empty() || x.response_size == 0) return std::unexpected("rejected");
    return std::string(x.response_size, 'r');
  });
  Connection connections[2];
  for (std::size_t i = 0; i < x.steps.size(); ++i) {
    const Step& s = x.steps[i];
    const std::string where = x.name + ", step " + std::to_string(i);
    Outcome out = service.handle_event(connections[s.connection], s.event);
    EXPECT_EQ(out.exit_status, s.exit_status) << where;
    EXPECT_EQ(out.cancel, s.cancel) << where;
    ASSERT_EQ(out.reply.has_value(), s.ok.has_value()) << where;
    if (!out.reply) continue;
    EXPECT_EQ(out.reply->flag("ok"), *s.ok) << where;
    EXPECT_EQ(out.reply->flag("busy"), s.busy) << where;
    EXPECT_EQ(out.reply->flag("terminal"), s.terminal) << where;
    EXPECT_EQ(out.reply->data("service_nonce"), std::optional<std::string_view>(nonce)) << where;
    EXPECT_EQ(out.reply->u64("length"), s.length) << where;
    const auto data = out.reply->data("data");
    EXPECT_EQ(data ? std::optional(data->size()) : std::nullopt, s.data_size) << where;
  }
}

TEST(ConnectionState, Exchanges) {
  constexpr std::size_t piece = 61'440;
  Step pulled_first{0, pull(0), true, false, false, {}, piece};
  Step pulled_rest{0, pull(piece), true, false, true, {}, 1, exit_done};
  Step finished_big{0, finish(1), true, false, false, 61'441};
  Step finished_exact{0, finish(1), true, false, false, piece};
  const Exchange exchanges[] = {
      {"a whole request in one piece",
       100,
       {ok(0, begin()),
        ok(0, chunk(0, 10)),
        {0, finish(1), true, false, false, 100},
        {0, pull(0), true, false, true, {}, 100, exit_done}}},
      {"a response of 61,440 bytes comes in one pull",
       piece,
       {ok(0, begin()), ok(0, chunk(0, piece)), finished_exact, {0, pull(0), true, false, true, {}, piece, exit_done}}},
      {"a response of 61,441 bytes comes in two",
       61'441,
       {ok(0, begin()), ok(0, chunk(0, 5)), finished_big, pulled_first, pulled_rest}},
      {"pulling offset 0 twice ends the exchange",
       61'441,
       {ok(0, begin()), ok(0, chunk(0, 5)), finished_big, pulled_first, ends(0, pull(0))}},
      {"a pull past the cursor ends it", 61'441, {ok(0, begin()), ok(0, chunk(0, 5)), finished_big, ends(0, pull(9))}},
      {"a chunk of 61,441 bytes ends it", 1, {ok(0, begin()), ends(0, chunk(0, piece + 1))}},
      {"an empty chunk ends it", 1, {ok(0, begin()), ends(0, chunk(0, 0))}},
      {"a chunk without data ends it", 1, {ok(0, begin()), ends(0, chunk(0, static_cast<std::size_t>(-1)))}},
      {"sequence 1 first ends it", 1, {ok(0, begin()), ends(0, chunk(1, 10))}},
      {"finish with the wrong count ends it", 1, {ok(0, begin()), ok(0, chunk(0, 3)), ends(0, finish(2))}},
      {"finish right after begin: the empty frame is rejected", 1, {ok(0, begin()), ends(0, finish(0))}},
      {"a rejected frame ends it", 0, {ok(0, begin()), ok(0, chunk(0, 3)), ends(0, finish(1))}},
      {"a response over 4 MiB ends it", 4'194'305, {ok(0, begin()), ok(0, chunk(0, 3)), ends(0, finish(1))}},
      {"begin again ends it", 1, {ok(0, begin()), ends(0, message("begin"))}},
      {"a pull before finish ends it", 1, {ok(0, begin()), ends(0, pull(0))}},
      {"abort mid-upload",
       1,
       {ok(0, begin()), ok(0, chunk(0, 3)), {0, message("abort"), true, false, true, {}, {}, 0}}},
      {"abort with a response held",
       61'441,
       {ok(0, begin()), ok(0, chunk(0, 3)), finished_big, {0, message("abort"), true, false, true, {}, {}, 0}}},
      {"abort while idle is refused and the process goes on",
       1,
       {{0, message("abort", std::nullopt), false, false, false}, ok(0, begin())}},
      {"anything but begin while idle", 1, {{0, message("pull", std::nullopt), false}, {0, message("Begin"), false}}},
      {"no nonce after begin", 1, {ok(0, begin()), ends(0, message("chunk", std::nullopt), exit_protocol_violation)}},
      {"a 15-byte nonce", 1, {ok(0, begin()), ends(0, message("chunk", nonce.substr(1)), exit_protocol_violation)}},
      {"one nonce byte changed",
       1,
       {ok(0, begin()), ends(0, message("finish", std::string(15, '\x42') + "C"), exit_protocol_violation)}},
      {"no recognised command after begin", 1, {ok(0, begin()), {0, message("Chunk"), {}, false, false, {}, {}, 71}}},
      {"a second begin is busy; that connection is then cancelled",
       100,
       {ok(0, begin()),
        {1, begin(), false, true, false},
        {1, message("chunk"), {}, false, false, {}, {}, {}, true},
        ok(0, chunk(0, 7)),
        {0, finish(1), true, false, false, 100},
        {0, pull(0), true, false, true, {}, 100, exit_done}}},
      {"the owner's connection lost mid-upload",
       1,
       {ok(0, begin()), ok(0, chunk(0, 3)), {0, std::nullopt, {}, false, false, {}, {}, exit_connection_lost}}},
      {"another connection lost only cancels it",
       1,
       {ok(0, begin()), {1, std::nullopt, {}, false, false, {}, {}, {}, true}, ok(0, chunk(0, 1))}},
  };
  for (const auto& x : exchanges) play(x);
}

TEST(ConnectionState, TheLargestFrameFitsAndOneByteMoreEndsTheExchange) {
  constexpr std::size_t piece = 61'440;
  const std::size_t full = max_frame_bytes / piece;  // 625 whole chunks
  const std::size_t rest = max_frame_bytes % piece;  // and 4,108 bytes
  for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    std::size_t seen = 0;
    Service service(nonce, [&](std::string_view frame) -> std::expected<std::string, std::string> {
      seen = frame.size();
      return std::string("ok");
    });
    Connection c;
    ASSERT_TRUE(service.handle_event(c, begin()).reply->flag("ok"));
    for (std::size_t i = 0; i < full; ++i) ASSERT_TRUE(service.handle_event(c, chunk(i, piece)).reply->flag("ok"));
    Outcome last = service.handle_event(c, chunk(full, rest + extra));
    if (extra == 0) {
      EXPECT_TRUE(last.reply->flag("ok"));
      EXPECT_FALSE(last.exit_status);
      Outcome done = service.handle_event(c, finish(full + 1));
      EXPECT_TRUE(done.reply->flag("ok"));
      EXPECT_EQ(seen, 38'404'108u);
    } else {
      EXPECT_FALSE(last.reply->flag("ok"));
      EXPECT_TRUE(last.reply->flag("terminal"));
      EXPECT_EQ(last.exit_status, exit_done);
    }
  }
}

}  // namespace
}  // namespace orvane::speech_worker
