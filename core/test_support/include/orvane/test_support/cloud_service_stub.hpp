// A loopback stand-in for the hosted cloud service, in the test process on 127.0.0.1
// at a free port (reach it with PELLUM_CLOUD_URL=url()). Every POST to a path takes
// the next answer scripted for that path (or the path's standing answer); without one,
// the sync procedures answer from a small revision model of the stored meetings:
//   "sync_push": per item, `rejected` when the test said so, `applied` at the item's
//     revision when it is above the stored one (or nothing is stored), else
//     `unchanged` (same hash) or `stale`, both at the stored revision. A deletion
//     stores the empty-input hash and "deleted_at".
//   "sync_state": every stored meeting; "delete_my_cloud_data": marks all deleted.
// Anything else unscripted is a 500. Every request is recorded with its headers and
// body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::test_support {

struct CloudAnswer {
  CloudAnswer() = default;
  CloudAnswer(int status_, std::string body_) : status(status_), body(std::move(body_)) {}
  static CloudAnswer json(const nlohmann::json& value, int status = 200) { return {status, value.dump()}; }

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;  // "Location" for a redirect
  // Held back this long before it is sent, so a request stays in flight.
  std::chrono::milliseconds delay{0};
};

struct CloudRequest {
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;
  std::string body;

  nlohmann::json json() const { return nlohmann::json::parse(body); }
  // Case-insensitive; empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// One meeting as the model stores it.
struct StoredMeeting {
  std::uint64_t revision = 0;
  std::string content_hash;
  std::optional<std::string> deleted_at;
  nlohmann::json item;  // the last item applied
};

// SHA-256 of empty input, the hash of a deletion.
inline constexpr const char* empty_content_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class CloudServiceStub {
 public:
  CloudServiceStub();
  ~CloudServiceStub();
  CloudServiceStub(const CloudServiceStub&) = delete;
  CloudServiceStub& operator=(const CloudServiceStub&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Answers for a path such as "/rest/v1/rpc/sync_push" or "/auth/v1/token": the
  // scripted ones in order, then the standing one, then the model (or a 500).
  void answer(const std::string& path, CloudAnswer next);
  void answer_always(const std::string& path, CloudAnswer every);

  // The revision model.
  void store(const std::string& client_id, StoredMeeting meeting);
  std::map<std::string, StoredMeeting> stored() const;
  void reject(const std::string& client_id, std::string reason);
  // Rewrites the model's push answer before it is sent (reorder it, drop an outcome).
  void rewrite_push_answer(std::function<void(nlohmann::json& answer)> rewrite);

  std::vector<CloudRequest> requests() const;
  std::vector<CloudRequest> requests_to(const std::string& path) const;
  void clear_requests();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::test_support
