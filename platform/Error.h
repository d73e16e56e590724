// Errors of the platform layer, shaped as the companion app's platform reports them:
// a type name, a domain and a numeric code (with the Unix errno kept beside it where one
// caused the failure), so failure records carry the codes a reader expects.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quelt::platform {

inline constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";

// File error codes of the Cocoa error domain.
enum FileErrorCode : std::int64_t {
  fileNoSuchFile = 4,
  fileReadUnknown = 256,
  fileReadNoPermission = 257,
  fileReadNoSuchFile = 260,
  fileWriteUnknown = 512,
  fileWriteNoPermission = 513,
  fileWriteFileExists = 516,
  fileWriteOutOfSpace = 640,
  userCancelled = 3072,
  coderReadCorrupt = 4864,
  coderValueNotFound = 4865,
};

struct Error {
  std::string type;    // name of the error's type, as traces show it ("FileError")
  std::string domain;  // e.g. cocoaErrorDomain
  std::int64_t code = 0;
  int posix = 0;        // errno that caused it, 0 when none
  std::string message;  // human-readable, for standard error and `quelt eval`

  bool operator==(const Error&) const = default;
};

// A file operation's failure, mapped from errno. `reading` picks the read codes
// (260, 257, 256) over the write codes (4, 513, 516, 640, 512).
[[nodiscard]] Error fileError(int errnoValue, bool reading, const std::string& path);

// A value or the error that kept it from being made.
template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Expected(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// The error of an operation that yields nothing: nullopt on success.
using Failure = std::optional<Error>;

}  // namespace quelt::platform
