#include "process/threads.hpp"

#include <pthread.h>

#include <string>
#include <system_error>


namespace orvane::storage::process {

std::expected<std::thread, IoError> start_thread(std::string_view point, std::move_only_function<void()> body) {
  try {
    seam::reach(point);
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from_error_code(e.code()));
  }
}

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace orvane::storage::process
