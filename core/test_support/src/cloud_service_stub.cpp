#include "orvane/test_support/cloud_service_stub.hpp"

#include <httplib.h>
#include <strings.h>

#include <deque>
#include <mutex>
#include <thread>

namespace orvane::test_support {

struct CloudServiceStub::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex lock;
  std::map<std::string, std::deque<CloudAnswer>> script;
  std::map<std::string, CloudAnswer> always;
  std::map<std::string, StoredMeeting> meetings;
  std::map<std::string, std::string> rejections;
  std::function<void(nlohmann::json&)> rewrite;
  std::vector<CloudRequest> seen;
};

namespace cloud_stub {

constexpr const char* rpc_prefix = "/rest/v1/rpc/";

std::uint64_t revision_of(const nlohmann::json& item) {
  const auto found = item.find("revision");
  return found != item.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

std::string text_of(const nlohmann::json& item, const char* key) {
  const auto found = item.find(key);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

nlohmann::json push_one(CloudServiceStub::State& s, const nlohmann::json& item) {
  const std::string id = text_of(item, "client_id");
  if (const auto refused = s.rejections.find(id); refused != s.rejections.end())
    return {{"status", "rejected"}, {"client_id", id}, {"reason", refused->second}};
  const std::uint64_t revision = revision_of(item);
  const std::string hash = text_of(item, "content_hash");
  const auto held = s.meetings.find(id);
  if (held == s.meetings.end() || revision > held->second.revision) {
    StoredMeeting meeting{revision, hash, std::nullopt, item};
    if (item.contains("deleted_at")) meeting.deleted_at = text_of(item, "deleted_at");
    s.meetings[id] = std::move(meeting);
    return {{"status", "applied"}, {"client_id", id}, {"revision", revision}};
  }
  const char* status = held->second.content_hash == hash ? "unchanged" : "stale";
  return {{"status", status}, {"client_id", id}, {"revision", held->second.revision}};
}

CloudAnswer model_answer(CloudServiceStub::State& s, const std::string& path, const std::string& body) {
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (path == std::string(rpc_prefix) + "sync_push") {
    if (!request.is_object() || !request.contains("items") || !request["items"].is_array())
      return CloudAnswer::json({{"code", "22023"}, {"message", "items must be an array"}}, 400);
    nlohmann::json answer = nlohmann::json::array();
    for (const auto& item : request["items"]) answer.push_back(push_one(s, item));
    if (s.rewrite) s.rewrite(answer);
    return CloudAnswer::json(answer);
  }
  if (path == std::string(rpc_prefix) + "sync_state") {
    nlohmann::json answer = nlohmann::json::array();
    for (const auto& [id, meeting] : s.meetings) {
      answer.push_back({{"client_id", id},
                        {"revision", meeting.revision},
                        {"content_hash", meeting.content_hash},
                        {"deleted_at", meeting.deleted_at ? nlohmann::json(*meeting.deleted_at) : nlohmann::json()}});
    }
    return CloudAnswer::json(answer);
  }
  if (path == std::string(rpc_prefix) + "delete_my_cloud_data") {
    std::uint64_t deleted = 0;
    for (auto& [id, meeting] : s.meetings) {
      if (meeting.deleted_at) continue;
      meeting = StoredMeeting{meeting.revision + 1, empty_content_hash, "2026-01-01T00:00:00+00:00", nullptr};
      ++deleted;
    }
    return CloudAnswer::json({{"meetings_deleted", deleted}});
  }
  return CloudAnswer::json({{"message", "the stub has no answer for " + path}}, 500);
}

}  // namespace cloud_stub

std::string CloudRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

bool CloudRequest::has_header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

CloudServiceStub::CloudServiceStub() : state_(std::make_shared<State>()) {
  State* s = state_.get();
  const auto handler = [s](const httplib::Request& req, httplib::Response& res) {
    CloudAnswer next;
    {
      const std::lock_guard guard(s->lock);
      CloudRequest seen{req.path, req.target, {}, {}, req.body};
      for (const auto& [key, value] : req.params) seen.query[key] = value;
      for (const auto& [key, value] : req.headers) seen.headers[key] = value;
      s->seen.push_back(std::move(seen));
      if (auto queued = s->script.find(req.path); queued != s->script.end() && !queued->second.empty()) {
        next = std::move(queued->second.front());
        queued->second.pop_front();
      } else if (auto standing = s->always.find(req.path); standing != s->always.end()) {
        next = standing->second;
      } else {
        next = cloud_stub::model_answer(*s, req.path, req.body);
      }
    }
    // Outside the lock: a slow answer keeps one request in flight, not the stub.
    if (next.delay.count() > 0) std::this_thread::sleep_for(next.delay);
    res.status = next.status;
    for (const auto& [key, value] : next.headers) res.set_header(key, value);
    res.set_content(next.body, next.content_type);
  };
  s->server.Post(".*", handler);
  s->server.Get(".*", handler);
  s->port = s->server.bind_to_any_port("127.0.0.1");
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CloudServiceStub::~CloudServiceStub() {
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string CloudServiceStub::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void CloudServiceStub::answer(const std::string& path, CloudAnswer next) {
  const std::lock_guard guard(state_->lock);
  state_->script[path].push_back(std::move(next));
}

void CloudServiceStub::answer_always(const std::string& path, CloudAnswer every) {
  const std::lock_guard guard(state_->lock);
  state_->always[path] = std::move(every);
}

void CloudServiceStub::store(const std::string& client_id, StoredMeeting meeting) {
  const std::lock_guard guard(state_->lock);
  state_->meetings[client_id] = std::move(meeting);
}

std::map<std::string, StoredMeeting> CloudServiceStub::stored() const {
  const std::lock_guard guard(state_->lock);
  return state_->meetings;
}

void CloudServiceStub::reject(const std::string& client_id, std::string reason) {
  const std::lock_guard guard(state_->lock);
  state_->rejections[client_id] = std::move(reason);
}

void CloudServiceStub::rewrite_push_answer(std::function<void(nlohmann::json&)> rewrite) {
  const std::lock_guard guard(state_->lock);
  state_->rewrite = std::move(rewrite);
}

std::vector<CloudRequest> CloudServiceStub::requests() const {
  const std::lock_guard guard(state_->lock);
  return state_->seen;
}

std::vector<CloudRequest> CloudServiceStub::requests_to(const std::string& path) const {
  const std::lock_guard guard(state_->lock);
  std::vector<CloudRequest> out;
  for (const auto& request : state_->seen) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

void CloudServiceStub::clear_requests() {
  const std::lock_guard guard(state_->lock);
  state_->seen.clear();
}

}  // namespace orvane::test_support
