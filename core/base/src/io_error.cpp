#include "orvane/base/io_error.hpp"

#include <fmt/core.h>

#include <array>
#include <cstring>

namespace orvane {

std::string_view io_kind_name(IoErrorKind kind) {
  static constexpr std::array<std::string_view, 42> names = {
      "NotFound", "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable",
      "NetworkUnreachable", "ConnectionAborted", "NotConnected", "AddrInUse", "AddrNotAvailable",
      "NetworkDown", "BrokenPipe", "AlreadyExists", "WouldBlock", "NotADirectory", "IsADirectory",
      "DirectoryNotEmpty", "ReadOnlyFilesystem", "FilesystemLoop", "StaleNetworkFileHandle",
      "InvalidInput", "InvalidData", "TimedOut", "WriteZero", "StorageFull", "NotSeekable",
      "QuotaExceeded", "FileTooLarge", "ResourceBusy", "ExecutableFileBusy", "Deadlock",
      "CrossesDevices", "TooManyLinks", "InvalidFilename", "ArgumentListTooLong", "Interrupted",
      "Unsupported", "UnexpectedEof", "OutOfMemory", "InProgress", "Other", "Uncategorized",
  };
  return names[static_cast<std::size_t>(kind)];
}

IoErrorKind io_kind_of_errno(int err) {
  using K = IoErrorKind;
  switch (err) {
    case EPERM: case EACCES: return K::PermissionDenied;
    case ENOENT: return K::NotFound;
    case EINTR: return K::Interrupted;
    case E2BIG: return K::ArgumentListTooLong;
    case EAGAIN: return K::WouldBlock;
    case ENOMEM: return K::OutOfMemory;
    case EBUSY: return K::ResourceBusy;
    case EEXIST: return K::AlreadyExists;
    case EXDEV: return K::CrossesDevices;
    case ENOTDIR: return K::NotADirectory;
    case EISDIR: return K::IsADirectory;
    case EINVAL: return K::InvalidInput;
    case ETXTBSY: return K::ExecutableFileBusy;
    case EFBIG: return K::FileTooLarge;
    case ENOSPC: return K::StorageFull;
    case ESPIPE: return K::NotSeekable;
    case EROFS: return K::ReadOnlyFilesystem;
    case EMLINK: return K::TooManyLinks;
    case EPIPE: return K::BrokenPipe;
    case EDEADLK: return K::Deadlock;
    case ENAMETOOLONG: return K::InvalidFilename;
    case ENOSYS: return K::Unsupported;
    case ENOTEMPTY: return K::DirectoryNotEmpty;
    case ELOOP: return K::FilesystemLoop;
    case EADDRINUSE: return K::AddrInUse;
    case EADDRNOTAVAIL: return K::AddrNotAvailable;
    case ENETDOWN: return K::NetworkDown;
    case ENETUNREACH: return K::NetworkUnreachable;
    case ECONNABORTED: return K::ConnectionAborted;
    case ECONNRESET: return K::ConnectionReset;
    case ENOTCONN: return K::NotConnected;
    case ETIMEDOUT: return K::TimedOut;
    case ECONNREFUSED: return K::ConnectionRefused;
    case EHOSTUNREACH: return K::HostUnreachable;
    case EINPROGRESS: return K::InProgress;
    case ESTALE: return K::StaleNetworkFileHandle;
    case EDQUOT: return K::QuotaExceeded;
    default: return K::Uncategorized;
  }
}

IoError IoError::from_errno(int err) {
  IoError e;
  e.kind_ = io_kind_of_errno(err);
  e.os_code_ = err;
  return e;
}

IoError IoError::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return from_errno(ec.value());
  return IoError(IoErrorKind::Other, ec.message());
}

IoError::IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

std::string IoError::text() const {
  if (os_code_ == 0) return message_;
  return fmt::format("{} (os error {})", std::strerror(os_code_), os_code_);
}

}  // namespace orvane
