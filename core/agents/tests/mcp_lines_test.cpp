// Raw lines through the server's own line loop, on in-memory files: what each line is
// answered with, and that no line ends the session.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "mcp_fixture.hpp"

namespace orvane::agents::pellum_mcp {
namespace {

using mcp_fixture::Library;

int memory_file(std::string_view bytes = {}) {
  const int fd = ::memfd_create("mcp-lines", MFD_CLOEXEC);
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string contents(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
  return out;
}

// Everything the loop wrote for this input; the loop must end as at end of input.
std::string serve(Server& server, std::string_view input) {
  const int in = memory_file(input);
  const int out = memory_file();
  const auto served = serve_stdio(server, in, out);
  EXPECT_TRUE(served.has_value()) << (served ? "" : served.error().text());
  std::string written = contents(out);
  ::close(in);
  ::close(out);
  return written;
}

std::string error_line(std::string_view id, int code, std::string_view message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":)" + Answer(message).dump() + R"(},"id":)" +
         std::string(id) + R"(,"jsonrpc":"2.0"})" "\n";
}

std::string ping(std::string_view id) { return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"ping"})"; }
std::string pong(std::string_view id) { return R"({"id":)" + std::string(id) + R"(,"jsonrpc":"2.0","result":{}})" "\n"; }

const std::string parse_error = error_line("null", -32700, "Parse error");
const std::string over_limit = error_line("null", -32700, "Parse error: the line is over the 4 MiB limit");
const std::string not_an_object = error_line("null", -32600, "Invalid request: a message must be a JSON object.");
const std::string bad_id = error_line("null", -32600, "Invalid request: id must be a string, a whole number or null.");
const std::string not_2_0 = "Invalid request: jsonrpc must be \"2.0\".";

std::string initialize(std::string_view revision) {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + std::string(revision) +
         R"(","clientInfo":{"name":"lines"}}})";
}

TEST(McpLines, EachLineIsAnsweredAndTheSessionGoesOn) {
  Library lib;
  struct Case {
    std::string input;
    std::string output;
  };
  const std::string tools_list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  const std::string no_batches = error_line("null", -32600, "Invalid request: protocol revision 2025-06-18 has no batches.");
  const Case cases[] = {
      // Bytes that are not UTF-8 are no JSON text; the next request is still answered.
      {"\xff\n" + ping("99") + "\n", parse_error + pong("99")},
      {R"({"jsonrpc":"2.0","id":8,"method":"p)" "\xc3\x28" R"(ing"})" "\n" + ping("9") + "\n", parse_error + pong("9")},
      {"\xc0\xaf\n\xed\xa0\x80\n" + ping("9") + "\n", parse_error + parse_error + pong("9")},  // overlong, surrogate
      {"\xff", parse_error},  // and as the last line, without a line feed
      {"\n   \n\t\n", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"pi)" "\n" + ping("2") + "\n", parse_error + pong("2")},
      {std::string(200, '[') + "\n" + ping("7") + "\n", parse_error + pong("7")},
      // Values that are not request objects.
      {"null\n123\n\"str\"\ntrue\n", not_an_object + not_an_object + not_an_object + not_an_object},
      {"{}\n", error_line("null", -32600, not_2_0)},
      // Batches: the revision in force before any initialize has none.
      {"[]\n[1,2]\n[" + ping("1") + "," + tools_list + "]\n", no_batches + no_batches + no_batches},
      // The envelope.
      {ping("7") + "\n", pong("7")},
      {ping("\"a\"") + "\r\n", pong("\"a\"")},
      {ping("null") + "\n", pong("null")},
      {ping("-3") + "\n" + ping("2.0") + "\n", pong("-3") + pong("2.0")},
      {ping("{\"k\":[1]}") + "\n" + ping("[1]") + "\n" + ping("true") + "\n" + ping("1.5") + "\n" + ping("4") + "\n",
       bad_id + bad_id + bad_id + bad_id + pong("4")},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})" "\n", error_line("1", -32600, not_2_0)},
      {R"({"jsonrpc":2.0,"id":1,"method":"ping"})" "\n", error_line("1", -32600, not_2_0)},
      {R"({"id":1,"method":"ping"})" "\n", error_line("1", -32600, not_2_0)},
      {R"({"jsonrpc":"2.0","id":1})" "\n", error_line("1", -32600, "Invalid request")},
      {R"({"jsonrpc":"2.0","id":1,"method":5})" "\n", error_line("1", -32600, "Invalid request")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":"x"})" "\n",
       error_line("1", -32600, "Invalid request: params must be an object or an array.")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":null})" "\n", pong("1")},
      {R"({"jsonrpc":"2.0","id":"a","method":"nope"})" "\n", error_line("\"a\"", -32601, "Method not found: nope")},
      // Notifications: a valid one is not answered, an invalid one is, with id null.
      {R"({"jsonrpc":"2.0","method":"ping"})" "\n" R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", ""},
      {R"({"method":"notifications/initialized"})" "\n", error_line("null", -32600, not_2_0)},
      {R"({"jsonrpc":"2.0","method":5})" "\n", error_line("null", -32600, "Invalid request")},
      // Answers the client sends are not answered.
      {R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n" R"({"jsonrpc":"2.0","id":null,"error":{"code":1}})" "\n", ""},
  };
  for (const auto& c : cases) {
    auto server = lib.server();
    EXPECT_EQ(serve(server, c.input), c.output) << c.input;
  }
}

// A batch is one array of answers only in the revision that had batches.
TEST(McpLines, BatchesFollowTheAgreedRevision) {
  Library lib;
  struct Case {
    std::string revision;
    std::string input;
    std::string output;
  };
  const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const auto refused = [&](std::string_view revision) {
    return error_line("null", -32600, "Invalid request: protocol revision " + std::string(revision) + " has no batches.");
  };
  const Case cases[] = {
      {"2025-03-26", "[" + ping("1") + "," + notification + "," + ping("\"b\"") + "]\n",
       R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":"b","jsonrpc":"2.0","result":{}}])" "\n"},
      {"2025-03-26", "[" + notification + "]\n", ""},
      {"2025-03-26", "[]\n", error_line("null", -32600, "Invalid request: the batch is empty.")},
      {"2025-03-26", "[1,{\"jsonrpc\":\"2.0\",\"id\":3}]\n",
       R"([{"error":{"code":-32600,"message":"Invalid request: a message must be a JSON object."},"id":null,"jsonrpc":"2.0"},)"
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":3,"jsonrpc":"2.0"}])" "\n"},
      {"2025-03-26", "[" + initialize("2025-06-18") + "]\n[]\n",
       R"([{"error":{"code":-32600,"message":"Invalid request: initialize cannot be part of a batch."},"id":0,"jsonrpc":"2.0"}])"
       "\n" + error_line("null", -32600, "Invalid request: the batch is empty.")},
      {"2024-11-05", "[" + ping("1") + "]\n", refused("2024-11-05")},
      {"2025-06-18", "[" + ping("1") + "]\n", refused("2025-06-18")},
      {"2025-11-25", "[" + ping("1") + "," + ping("2") + "]\n" + ping("3") + "\n", refused("2025-11-25") + pong("3")},
  };
  for (const auto& c : cases) {
    auto server = lib.server();
    const std::string written = serve(server, initialize(c.revision) + "\n" + c.input);
    const auto lf = written.find('\n');
    ASSERT_NE(lf, std::string::npos) << c.input;
    EXPECT_EQ(Answer::parse(written.substr(0, lf))["result"]["protocolVersion"], c.revision);
    EXPECT_EQ(written.substr(lf + 1), c.output) << c.revision << " " << c.input;
  }
}

// A line may hold max_line_bytes; a longer one is read to its end, not kept, and
// answered with a parse error that names the limit, whether it ends within the next
// read or megabytes later.
TEST(McpLines, TheLineCap) {
  Library lib;
  auto server = lib.server();
  const auto padded_ping = [](int id, std::size_t length) {
    const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
    const std::string tail = "\"}}";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
  };
  const std::string input = padded_ping(1, max_line_bytes) + "\n" + padded_ping(2, max_line_bytes + 1) + "\n" +
                            padded_ping(3, 5 * max_line_bytes) + "\n" + padded_ping(4, max_line_bytes - 1) + "\r\n" +
                            ping("7") + "\n" + padded_ping(5, max_line_bytes + 1);
  EXPECT_EQ(serve(server, input), pong("1") + over_limit + over_limit + pong("4") + pong("7") + over_limit);

  // The function that answers one line holds the same cap.
  EXPECT_EQ(answer_line(server, padded_ping(1, max_line_bytes)), pong("1"));
  EXPECT_EQ(answer_line(server, padded_ping(1, max_line_bytes + 1)), over_limit);
}

// tools/call refuses a request it cannot read as Invalid params; a tool's own failure
// stays its result. An argument the schema refuses is the request's fault until
// revision 2025-11-25, which hands it to the model as the tool's failure.
TEST(McpLines, ToolCallsTheProtocolRefuses) {
  Library lib;
  lib.share({});
  struct Case {
    std::string params;
    std::string message;
    bool protocol_error_before_2025_11_25;
    bool protocol_error_from_2025_11_25;
  };
  const std::string unknown =
      "Unknown tool \u201cdelete_meeting\u201d. Pellum offers list_meetings, search_meetings and get_meeting, all "
      "read-only.";
  const std::string no_name = "Invalid params: tools/call needs an object with the tool's name as text.";
  const std::string not_object = "Invalid params: a tool's arguments must be a JSON object.";
  const Case cases[] = {
      {R"({"name":"delete_meeting","arguments":{}})", unknown, true, true},
      {R"([])", no_name, true, true},
      {R"({})", no_name, true, true},
      {R"({"name":5})", no_name, true, true},
      {R"({"arguments":{}})", no_name, true, true},
      {R"({"name":"list_meetings","arguments":[1]})", not_object, true, true},
      {R"({"name":"list_meetings","arguments":"limit=5"})", not_object, true, true},
      {R"({"name":"list_meetings","arguments":{"limit":"5"}})", "limit must be a non-negative whole number.", true, false},
      {R"({"name":"list_meetings","arguments":{"from":20260302}})", "from must be a date like 2026-10-21.", true, false},
      {R"({"name":"list_meetings","arguments":{"query":["a"]}})", "query must be text.", true, false},
      {R"({"name":"get_meeting","arguments":{}})", "Pass meeting_id from list_meetings or search_meetings.", true,
       false},
      {R"({"name":"get_meeting","arguments":{"meeting_id":"a","sections":"summary"}})",
       "sections must be a list of section names.", true, false},
      {R"({"name":"search_meetings","arguments":{"query":7}})", "Pass a non-empty query.", true, false},
      // Values of the right type that break the tool's own rules are its failures.
      {R"({"name":"list_meetings","arguments":{"from":"02/03/2026"}})", "from must be a date like 2026-10-21.", false,
       false},
      {R"({"name":"list_meetings","arguments":{"cursor":"x:1"}})",
       "Invalid cursor. Pass next_cursor from the previous call unchanged.", false, false},
      {R"({"name":"search_meetings","arguments":{"query":"  "}})", "Pass a non-empty query.", false, false},
  };
  for (const std::string revision : {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"}) {
    auto server = lib.server();
    answer_line(server, initialize(revision));
    ASSERT_EQ(server.protocol_version, revision);
    for (const auto& c : cases) {
      const auto written = answer_line(server, R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":)" + c.params + "}");
      const auto answer = Answer::parse(written);
      const bool protocol_error =
          revision < "2025-11-25" ? c.protocol_error_before_2025_11_25 : c.protocol_error_from_2025_11_25;
      if (protocol_error) {
        EXPECT_EQ(written, error_line("5", -32602, c.message)) << revision << " " << c.params;
      } else {
        EXPECT_EQ(answer["result"]["isError"], true) << revision << " " << c.params << " " << written;
        EXPECT_EQ(answer["result"]["content"][0]["text"], c.message) << revision << " " << c.params;
      }
    }
  }
}

}  // namespace
}  // namespace orvane::agents::pellum_mcp
