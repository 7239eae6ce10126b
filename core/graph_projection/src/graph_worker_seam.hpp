// The graph worker client's decisions with the platform's answers handed in, so that the
// tests reach the trusted roads Linux never takes, and the worker road against a fake
// service.
#pragma once

#include <cstdint>
#include <optional>

#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/graph_projection/graph_worker.hpp"
#include "orvane/xpc_transport/transport.hpp"

namespace orvane::graph_projection::graph_worker::seam {

// What the transport choice reads of the platform.
struct TransportFacts {
  std::optional<std::filesystem::path> executable;  // the running program
  std::int32_t trust = 0;                           // orvane_current_process_is_trusted_distribution
  bool peer_requirement_call = false;               // the platform can pin a peer's signature
};
TransportFacts platform_facts();

std::expected<ProjectionTransport, GraphError> choose_transport(const TransportFacts& facts);
std::expected<WorkerAuthority, GraphError> locate_worker_executable(const std::filesystem::path& bundle,
                                                                    std::int32_t trust, std::string_view pin);
std::expected<void, GraphError> install(const std::filesystem::path& bundle, std::int32_t trust,
                                        std::string_view pin);

// The worker road of one projection: encode, stream, check the receipt, the answer's
// budgets, envelope, binding and shape.
std::expected<graph::PolicyProjectionResponse, GraphError> project_through_worker(const WorkerAuthority& authority,
                                                                           const PolicyProjectionRequest& request,
                                                                           CapturedProjectionInputs& inputs,
                                                                           std::chrono::nanoseconds wall_clock,
                                                                           xpc_transport::ServiceHost& host);

// The self-test's exchange once the transport is chosen: the synthetic request, and an
// empty relationship map back.
std::expected<void, GraphError> accept_through_worker(const WorkerAuthority& authority,
                                                      xpc_transport::ServiceHost& host);

// The graph client's admission lock and restart flag.
xpc_transport::ClientGate& client_gate();

}  // namespace orvane::graph_projection::graph_worker::seam
