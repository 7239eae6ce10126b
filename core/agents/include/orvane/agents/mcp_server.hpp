// The MCP server of `pellum mcp`: JSON-RPC 2.0, one message a line on standard input
// and one answer a line on standard output, through which the user's AI tools list,
// search and read (never change) the meetings the user chose to share. The server keeps
// nothing between messages but the client's identity, the protocol revision it agreed
// and when the client log was last written: the selection and the notes are read afresh
// on every tool call. No line ends the session: whatever its bytes, it gets its answer.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agents/mcp_error.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/speaker_confirmations.hpp"

namespace orvane::agents::pellum_mcp {

// A message as read: members in the order they came.
using Message = nlohmann::ordered_json;
// What the server writes: members in ascending byte order of their names.
using Answer = nlohmann::json;

// The confirmed speaker names of one note from the overlay store:
// (store path, note path, note text) -> the confirmations that stand on the text and
// those set aside, or why they could not be read.
using ConfirmationLoader = std::function<std::expected<speakers::overlays::SourceConfirmations, McpError>(
    const std::filesystem::path& store, const std::filesystem::path& note, std::string_view text)>;

// The people graph's store, sorted by the one rule on this note text.
std::expected<speakers::overlays::SourceConfirmations, McpError> stored_confirmations(
    const std::filesystem::path& store, const std::filesystem::path& note, std::string_view text);

struct ClientIdentity {
  std::string name;
  std::string version;
};

// A JSON-RPC error as a method reports it; the envelope adds the request's id.
struct RpcError {
  int code = 0;
  std::string message;
};

// The revision answered when the client asks for none the server speaks, and the one in
// force before any `initialize`.
inline constexpr std::string_view fallback_protocol_version = "2025-06-18";

class Server {
 public:
  Server(config::Config config, std::filesystem::path selection_path, std::string server_version);

  // The answer to one decoded value; none when nothing is to be written. A batch (an
  // array) is answered as one array where the agreed revision has batches, else as one
  // invalid request.
  std::optional<Answer> handle(const Message& message);
  Answer initialize(const Message& params);
  // A tool's failure is its result, with `isError`. A request that names no tool, an
  // unknown tool or arguments that are not an object are Invalid params (-32602); so are
  // arguments the tool's input schema refuses, before revision 2025-11-25 made those the
  // tool's failure, which the model can correct.
  std::expected<Answer, RpcError> call_tool(const Message& params);
  // Writes the client log: always with `force`, else at most every 30 seconds; never
  // before an `initialize`, and never with a failure anyone sees.
  void record_client(bool force);

  config::Config config;
  std::filesystem::path selection_path;
  std::string server_version;
  std::filesystem::path client_log_path;  // beside the selection
  std::optional<ClientIdentity> client;
  std::string protocol_version{fallback_protocol_version};  // as the last `initialize` agreed
  std::optional<std::chrono::steady_clock::time_point> last_client_log_write;

  // Seams: the monotonic clock of the throttle, the wall clock of the log's times, and
  // the overlay store's reader (stored_confirmations; none: speaker maps stay as the
  // notes have them).
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  ConfirmationLoader load_confirmations = stored_confirmations;
};

// Requests are a few KiB; a line longer than this is read to its end without being
// kept and answered with a parse error that names the limit.
inline constexpr std::size_t max_line_bytes = std::size_t{4} << 20;

// What the line loop writes for one line read without its line feed: each answer as
// compact JSON followed by a line feed, nothing for a blank line or a notification.
// Any bytes are answered: a line not UTF-8 or not JSON gets the parse error (-32700,
// id null), a line over max_line_bytes the same code with "Parse error: the line is
// over the 4 MiB limit", and the session goes on.
std::string answer_line(Server& server, std::string_view line);

// Runs the line loop on the two descriptors until end of input. A client that closes
// its end while an answer is written ends the loop as end of input does; every other
// read or write failure is the error.
std::expected<void, IoError> serve_stdio(Server& server, int in = 0, int out = 1);

// A sentence for each meeting the selection shares that the server cannot serve, saying
// why and which meetings folder and settings file it reads; none when all are served.
std::vector<std::string> unserved_notices(const Server& server);

// The three read-only tools: list_meetings, search_meetings, get_meeting.
Answer tool_definitions();

Answer error_response(const Answer& id, int code, std::string_view message);

}  // namespace orvane::agents::pellum_mcp
