// The one I/O error value of the core library: an operating-system error number or a
// kind with a message of our own. Its text is what users and logs see, and its kind
// name is what the configuration messages quote ("PermissionDenied").
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane {

enum class IoErrorKind {
  NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable,
  NetworkUnreachable, ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable,
  NetworkDown, BrokenPipe, AlreadyExists, WouldBlock, NotADirectory, IsADirectory,
  DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop, StaleNetworkFileHandle,
  InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable,
  QuotaExceeded, FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock,
  CrossesDevices, TooManyLinks, InvalidFilename, ArgumentListTooLong, Interrupted,
  Unsupported, UnexpectedEof, OutOfMemory, InProgress, Other, Uncategorized,
};

// "NotFound", "PermissionDenied", ...
std::string_view io_kind_name(IoErrorKind kind);

// The kind an operating-system error number belongs to.
IoErrorKind io_kind_of_errno(int err);

class IoError {
 public:
  // An operating-system error: the kind follows the error number.
  static IoError from_errno(int err);
  static IoError from_error_code(const std::error_code& ec);
  static IoError last_os_error() { return from_errno(errno); }
  // An error of our own: a kind and a message.
  IoError(IoErrorKind kind, std::string message);

  IoErrorKind kind() const { return kind_; }
  // The operating-system error number, 0 for errors of our own.
  int os_code() const { return os_code_; }
  // "No such file or directory (os error 2)", or the message of an error of our own.
  std::string text() const;
  // The disk is full, or the user's quota on it is used up (ENOSPC, EDQUOT).
  bool out_of_space() const { return kind_ == IoErrorKind::StorageFull || kind_ == IoErrorKind::QuotaExceeded; }

 private:
  IoError() = default;
  IoErrorKind kind_ = IoErrorKind::Other;
  int os_code_ = 0;
  std::string message_;
};

}  // namespace orvane
