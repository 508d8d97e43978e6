/*
 * Wraps one error in another; the text is joined first, because the cause is then moved into
 * shared ownership.
 */
#include "base/error.hpp"

namespace kessnar::base {

Error Error::Wrap(std::string_view before, Error cause, std::string_view after) {
  std::string text;
  text.reserve(before.size() + cause.message().size() + after.size());
  text.append(before).append(cause.message()).append(after);
  Error wrapped(std::move(text));
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

}  // namespace kessnar::base
