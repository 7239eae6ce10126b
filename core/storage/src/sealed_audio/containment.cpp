#include "orvane/storage/sealed_audio/containment.hpp"

#include <unistd.h>

#include <atomic>

namespace orvane::storage {

namespace {

std::atomic<bool> installed{false};

}  // namespace

ProcessTopology current_topology() {
  const pid_t parent = ::getppid();
  return ProcessTopology{parent, ::getpgrp(), ::getpgid(parent), ::getpid()};
}

bool topology_verified(std::int32_t expected_group, const ProcessTopology& t) {
  return expected_group >= 2 && t.parent == expected_group && t.group == expected_group &&
         t.parent_group == expected_group && t.self != expected_group;
}

std::expected<void, IoError> install_outer_process_containment(std::int32_t expected_group) {
  if (!topology_verified(expected_group, current_topology()))
    return std::unexpected(
        IoError(IoErrorKind::PermissionDenied, "outer process containment topology was not verified"));
  bool expected = false;
  if (!installed.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    return std::unexpected(IoError(IoErrorKind::Other, "outer process containment was already installed"));
  return {};
}

}  // namespace orvane::storage
