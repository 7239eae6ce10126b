// A meetings folder, a selection file beside it and a server over both, for calling
// the tools in-process as a client would.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orvane/agents/mcp_server.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::agents::pellum_mcp {

namespace fs = std::filesystem;

namespace mcp_fixture {

using orvane::test_support::read_text;
using orvane::test_support::ScopedEnv;
using orvane::test_support::write_text;

// A note with the given front-matter lines after title, type and date.
inline std::string note(const std::string& title, const std::string& date, const std::string& body,
                        const std::string& more = "") {
  return "---\ntitle: " + title + "\ntype: meeting\ndate: " + date + "\nduration: 30m\n" + more + "---\n\n" + body;
}

class Library {
 public:
  Library() {
    fs::create_directories(meetings);
    fs::create_directories(selection.parent_path());
  }

  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path path = meetings / name;
    fs::create_directories(path.parent_path());
    orvane::test_support::write_text(path, text);
    return path;
  }

  void share(const std::vector<fs::path>& paths, const std::map<std::string, std::string>& ids = {}) const {
    nlohmann::ordered_json j;
    j["version"] = 2;
    j["meetings"] = nlohmann::ordered_json::array();
    for (const auto& p : paths) j["meetings"].push_back(p.string());
    j["ids"] = ids;
    orvane::test_support::write_text(selection, j.dump());
  }

  Server server() const {
    config::Config config;
    config.output_dir = meetings;
    return Server(config, selection, "1.2.3");
  }

  orvane::test_support::TempDir dir;
  fs::path meetings = dir / "meetings";
  fs::path selection = dir / "pellum/mcp-selection.json";
};

inline Message message(std::string_view text) { return Message::parse(text); }

// The tool result of a call with these params, or {"error": {code, message}} when the
// request itself was refused.
inline Answer call_with(Server& server, const Message& params) {
  auto result = server.call_tool(params);
  if (result) return std::move(*result);
  return Answer{{"error", Answer{{"code", result.error().code}, {"message", result.error().message}}}};
}

inline Answer call(Server& server, const std::string& tool, std::string_view arguments = "{}") {
  Message params = Message::object();
  params["name"] = tool;
  params["arguments"] = message(arguments);
  return call_with(server, params);
}

// The failure message of a result or of a refused request, or "" when it succeeded.
inline std::string failure(const Answer& result) {
  if (result.contains("error")) return result["error"]["message"].get<std::string>();
  if (!result.contains("isError")) return "";
  return result["content"][0]["text"].get<std::string>();
}

}  // namespace mcp_fixture
}  // namespace orvane::agents::pellum_mcp
