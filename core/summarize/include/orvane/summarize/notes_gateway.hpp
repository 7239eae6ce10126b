// The hosted notes gateway: notes written by the hosted service through the user's
// sign-in. The desktop registers the sign-in (GatewaySession) once at start-up; in any
// other process the gateway is never chosen. A call's failures carry user-error codes
// ("cloud.notes_…"); every call is counted in the ledger `ai-notes.json`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/summarize/failure.hpp"

namespace orvane::summarize::cloud_notes {

struct GatewayError {
  enum class Kind { NotConfigured, SignedOut, Busy, Unavailable, TooLong, Failed, UnusableAnswer, TimedOut, Offline };
  Kind kind = Kind::Failed;
  std::optional<std::uint64_t> retry_after_secs;  // busy only
  std::string message;                            // failed only
  std::optional<std::uint16_t> status;            // failed only

  static GatewayError of(Kind kind) { return GatewayError{kind, std::nullopt, {}, std::nullopt}; }
  static GatewayError busy(std::optional<std::uint64_t> secs) { return GatewayError{Kind::Busy, secs, {}, std::nullopt}; }
  static GatewayError failed(std::string message, std::optional<std::uint16_t> status) {
    return GatewayError{Kind::Failed, std::nullopt, std::move(message), status};
  }

  std::string_view code() const;
  std::string detail() const;
  summarize::SummaryFailure failure() const;
  bool operator==(const GatewayError&) const = default;
};

struct GatewayAnswer {
  std::string notes;
  std::optional<std::string> title;
  std::optional<std::string> model;
  bool operator==(const GatewayAnswer&) const = default;
};

struct GatewayRequest {
  std::string_view transcript;
  std::string_view language;
  std::string_view context;  // may be empty
};

using AccessToken = std::function<std::expected<std::string, GatewayError>()>;

// The desktop's sign-in, set once per process.
struct GatewaySession {
  std::function<bool()> signed_in;
  AccessToken access_token;

  // False when a session was already set (it is kept).
  static bool install(GatewaySession session);
  static std::optional<GatewaySession> current();
};

// Tests stand a fake sign-in in for the scope of this value.
class ScopedGatewaySessionForTests {
 public:
  explicit ScopedGatewaySessionForTests(std::optional<GatewaySession> session);
  ~ScopedGatewaySessionForTests();
  ScopedGatewaySessionForTests(const ScopedGatewaySessionForTests&) = delete;
  ScopedGatewaySessionForTests& operator=(const ScopedGatewaySessionForTests&) = delete;

 private:
  std::optional<GatewaySession> previous_;
};

// The gateway client of one summary request.
struct PellumAi {
  cloud::cloud_sync::Endpoint endpoint;
  std::optional<std::filesystem::path> ledger_dir;
  std::chrono::milliseconds timeout{360'000};
  AccessToken access_token;

  std::expected<GatewayAnswer, GatewayError> write(const GatewayRequest& request) const;
  // Counts the call in the ledger; write failures are ignored.
  void record(const std::optional<GatewayError>& failure) const;
};

std::expected<GatewayAnswer, GatewayError> classify(std::uint16_t status, const nlohmann::json& answer);

}  // namespace orvane::summarize::cloud_notes
