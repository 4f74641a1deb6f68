// The error types the system raises. Logic code raises; only the error box shows.
#pragma once

#include <exception>
#include <string>
#include <utility>

// The standard error: carries the message the user sees.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The silent abort error: never shown.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// A resource the program needs is missing from its own executable.
class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};
