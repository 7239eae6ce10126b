// Message values as the client reads them, and the Linux host: no code signature and
// no service to connect to.
#include "orvane/xpc_transport/connection.hpp"

#include <filesystem>
#include <system_error>

namespace orvane::xpc_transport {

bool Dictionary::flag(std::string_view key) const {
  const Value* value = find(key);
  const bool* b = value ? std::get_if<bool>(value) : nullptr;
  return b != nullptr && *b;
}

std::optional<std::uint64_t> Dictionary::u64(std::string_view key) const {
  const Value* value = find(key);
  const std::uint64_t* n = value ? std::get_if<std::uint64_t>(value) : nullptr;
  return n ? std::optional(*n) : std::nullopt;
}

std::optional<std::string_view> Dictionary::data(std::string_view key) const {
  const Value* value = find(key);
  const Data* d = value ? std::get_if<Data>(value) : nullptr;
  return d ? std::optional<std::string_view>(d->bytes) : std::nullopt;
}

std::optional<std::string_view> Dictionary::string(std::string_view key) const {
  const Value* value = find(key);
  const std::string* s = value ? std::get_if<std::string>(value) : nullptr;
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

namespace {

class LinuxHost final : public ServiceHost {
 public:
  std::expected<std::unique_ptr<Connection>, XpcError> connect(std::string_view, CallbackQueue&) override {
    return xpc_error("XPC services are not available on this platform");
  }
  std::optional<std::string> executable_path() override {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path.native();
  }
  // Linux programs carry no code directory.
  std::optional<CodeHash> code_directory_hash() override { return std::nullopt; }
};

}  // namespace

ServiceHost& platform_host() {
  static LinuxHost host;
  return host;
}

}  // namespace orvane::xpc_transport
