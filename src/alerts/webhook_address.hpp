#pragma once

// The address a webhook posts to: plain http, as the hand-made client speaks.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/http.hpp"

namespace kessnar::alerts {

struct WebhookAddress {
  http::Endpoint endpoint;
  std::string path;  // "/" at least, the query included
  std::string text;  // as given, for the messages
};

// "http://host[:port][/path]"; an IPv6 host in brackets. Refuses https and
// anything else, credentials in the address, and blanks or control characters.
base::Result<WebhookAddress> ParseWebhookAddress(std::string_view url);

}  // namespace kessnar::alerts
