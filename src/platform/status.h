// Status and Result: how a failed platform step travels up to the one place
// that reports it (src/run). Nothing below src/run prints or exits.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::platform {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  static Status Ok() { return Status(); }
  // A failed host call: `operation` names the step ("open", "write", "delete",
  // "rename", "fsync", ...), `path` the host path (or the DOS path when it
  // could not be resolved), `errorNumber` the errno value.
  static Status IoError(std::string operation, std::string path, int errorNumber);
  // The same with a reason clearer than the system's text for this case.
  static Status IoError(std::string operation, std::string path, int errorNumber, std::string reason);
  // A failure that has no errno (a refused input, a name that does not fit).
  static Status Error(std::string operation, std::string path, std::string reason);

  bool ok() const { return !failed_; }
  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  int errorNumber() const { return errorNumber_; }
  // The failure was "no such file or directory".
  bool IsNotFound() const;

  // One line: "<operation> <path>: <reason>".
  std::string ToString() const;

 private:
  bool failed_ = false;
  std::string operation_;
  std::string path_;
  std::string reason_;
  int errorNumber_ = 0;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}         // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {  // NOLINT
    assert(!status_.ok());
  }

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace tarnwick::platform

#define TW_CONCAT_INNER(a, b) a##b
#define TW_CONCAT(a, b) TW_CONCAT_INNER(a, b)

// Passes a failed Status straight up to the caller.
#define TW_RETURN_IF_ERROR(expr)                      \
  do {                                                \
    ::tarnwick::platform::Status tw_status_ = (expr); \
    if (!tw_status_.ok()) return tw_status_;          \
  } while (0)

// `lhs` = the value of a Result, or return its Status.
#define TW_ASSIGN_OR_RETURN(lhs, expr) TW_ASSIGN_OR_RETURN_IMPL(TW_CONCAT(tw_result_, __LINE__), lhs, expr)
#define TW_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return tmp.status();            \
  lhs = std::move(tmp.value())
