/*
 * Builds failed Status values and turns them into one line of text. The IoError forms carry an
 * errno, which IsNotFound looks at; Error leaves it at 0, so such a failure never counts as "not
 * found".
 */
#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace tarnwick::platform {

Status Status::IoError(std::string operation, std::string path, int errorNumber) {
  Status s;
  s.failed_ = true;
  s.operation_ = std::move(operation);
  s.path_ = std::move(path);
  s.errorNumber_ = errorNumber;
  // Copied into the string at once, since a later strerror call may overwrite its buffer.
  s.reason_ = std::strerror(errorNumber);
  return s;
}

Status Status::IoError(std::string operation, std::string path, int errorNumber, std::string reason) {
  Status s = IoError(std::move(operation), std::move(path), errorNumber);
  s.reason_ = std::move(reason);
  return s;
}

Status Status::Error(std::string operation, std::string path, std::string reason) {
  Status s;
  s.failed_ = true;
  s.operation_ = std::move(operation);
  s.path_ = std::move(path);
  s.reason_ = std::move(reason);
  return s;
}

bool Status::IsNotFound() const { return failed_ && errorNumber_ == ENOENT; }

std::string Status::ToString() const {
  if (!failed_) return "ok";
  std::string text = operation_;
  // Without a path the text closes up, as in "halve: odd number".
  if (!path_.empty()) text += " " + path_;
  return text + ": " + reason_;
}

}  // namespace tarnwick::platform
