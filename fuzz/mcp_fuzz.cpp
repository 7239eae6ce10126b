// The MCP server's line loop over an outside stream: framing, the JSON reading of each
// line, the JSON-RPC envelope and the tools, over two shared meetings in the temporary
// home. A fresh server takes each input, so no state carries from one to the next.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_home.hpp"
#include "orvane/agents/mcp_server.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace {

namespace fs = std::filesystem;
namespace mcp = orvane::agents::pellum_mcp;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Library {
  fs::path meetings;
  fs::path selection;
  int sink = -1;

  Library() {
    const auto& home = orvane::fuzz::Home::get().path();
    meetings = home / "meetings";
    selection = home / "pellum" / "mcp-selection.json";
    const fs::path a = meetings / "2026-03-02-planning.md";
    const fs::path b = meetings / "2026" / "2026-03-03-review.md";
    write_text(a, "---\ntitle: Planning\ntype: meeting\ndate: 2026-03-02T10:00:00+01:00\nduration: 30m\n"
                  "attendees:\n  - Ana\n  - Ben\n---\n\n## Summary\n\nBudget agreed.\n\n## Transcript\n\n"
                  "[00:00] Ana: The budget is fine.\n[00:05] Ben: Agreed.\n");
    write_text(b, "---\ntitle: Review\ntype: meeting\ndate: 2026-03-03\nduration: 1h\n---\n\n"
                  "## Transcript\n\n[00:00] Speaker 1: Release on Friday.\n");
    nlohmann::ordered_json j;
    j["version"] = 2;
    j["meetings"] = {a.string(), b.string()};
    j["ids"] = nlohmann::ordered_json::object();
    write_text(selection, j.dump());
    sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Library library;
  const int in = ::memfd_create("mcp-input", MFD_CLOEXEC);
  if (in < 0 || library.sink < 0) std::abort();
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::write(in, data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  ::lseek(in, 0, SEEK_SET);
  orvane::config::Config config;
  config.output_dir = library.meetings;
  mcp::Server server(config, library.selection, "1.2.3");
  (void)mcp::serve_stdio(server, in, library.sink);
  ::close(in);
  return 0;
}
