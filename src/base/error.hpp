#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kessnar::base {

// An error is its message text. A wrapped cause (the "%w" of the messages) is
// both spelled into the text and kept, so callers can unwrap it.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // message = before + cause.message() + after; cause stays reachable.
  static Error Wrap(std::string_view before, Error cause, std::string_view after = {});

  const std::string& message() const { return message_; }
  // The wrapped cause, or nullptr.
  const Error* unwrap() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an error, for operations without a value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace kessnar::base
