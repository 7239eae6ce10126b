// The one entry point through which the rest of the system asks the people graph a
// question: capture a verified snapshot, answer the request in the signed graph worker
// or in this process, check that an answer belongs to exactly this request and input,
// check that the inputs did not change meanwhile, and give the worker's opaque source
// identifiers back their note paths. Each caller gets the answer or one error text.
//
// Linux has no application bundle and no code signing: the trust check answers 0, so
// every projection runs in process, installing a worker does nothing and the transport
// self-test fails without contacting anything. The worker road is kept whole and runs
// against the fake service in the tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/config/config.hpp"
#include "orvane/graph_projection/inputs.hpp"
#include "orvane/graph/projection.hpp"
#include "orvane/graph_projection/request.hpp"
#include "orvane/graph_projection/snapshot_stream.hpp"
#include "orvane/graph/worker_response.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/xpc_transport/connection.hpp"

namespace orvane::graph_projection::graph_worker {

inline constexpr std::string_view worker_service_name = "com.pellum.graph-worker";
inline constexpr std::size_t worker_source_budget = 4096;
inline constexpr std::size_t request_document_budget = 262'144;
inline constexpr std::size_t vocabulary_document_budget = 16'777'216;
inline constexpr std::chrono::seconds worker_wall_clock_cap{45};
inline constexpr std::size_t response_list_budget = 10'000;

// The proof that a worker bundle belongs to this application.
struct WorkerAuthority {
  std::filesystem::path bundle_path;  // the .xpc bundle
  xpc_transport::CodeHash code_hash{};
  bool require_team = true;
};

struct InProcess {};
struct Xpc {
  WorkerAuthority authority;
};
using ProjectionTransport = std::variant<InProcess, Xpc>;

std::expected<graph::PolicyProjectionResponse, GraphError> run_policy_projection_worker(const config::Config& config,
                                                                                 const PolicyProjectionRequest& request);

// Start-up: pins the embedded worker when this is a trusted build; does nothing in an
// untrusted one (every Linux build).
std::expected<void, GraphError> install_policy_projection_worker_executable(const std::filesystem::path& bundle);

// Sends a synthetic request through the signed transport; accepts only an
// authenticated answer.
std::expected<void, GraphError> run_signed_transport_acceptance();

std::expected<ProjectionTransport, GraphError> choose_transport();

// The worker this build was released with: 40 zeros (no pin) in builds without a
// signed worker, which is every Linux build.
std::string_view compiled_worker_pin();

std::expected<WorkerAuthority, GraphError> locate_worker_executable(const std::filesystem::path& bundle);

// Frames 1 and 2 of the stream and the reader that frames the sources as it reaches
// them; the captured sources move into the reader, and a source the capture kept as its
// excerpt is read again from its note when it is framed.
struct EncodedRequest {
  std::unique_ptr<FramedSnapshotReader> reader;
  graph::graph_worker::Nonce nonce{};
  std::shared_ptr<ManifestReceipt> receipt;
  // Set when a note no longer had its captured bytes as it was framed.
  std::shared_ptr<std::atomic<bool>> source_changed = std::make_shared<std::atomic<bool>>(false);
};
std::expected<EncodedRequest, GraphError> encode_request(const PolicyProjectionRequest& request,
                                                         CapturedProjectionInputs& inputs);

// One session with the worker: the stream out, the answer's bytes back.
std::expected<std::string, GraphError> xpc_project(const WorkerAuthority& authority, FramedSnapshotReader& input,
                                                   std::uint64_t response_budget, std::chrono::nanoseconds wall_clock,
                                                   xpc_transport::ServiceHost& host = xpc_transport::platform_host());

// The answer's operation is the request's, and every list within the request's limits.
std::expected<void, GraphError> decode_response(const PolicyProjectionRequest& request,
                                                const graph::PolicyProjectionResponse& response);

// A person's profile names its notes by source identifier; each becomes the note's own
// path again. Other answers carry no paths.
std::expected<void, GraphError> restore_source_paths(
    graph::PolicyProjectionResponse& response, const std::map<std::string, std::filesystem::path, std::less<>>& identifiers);

}  // namespace orvane::graph_projection::graph_worker
