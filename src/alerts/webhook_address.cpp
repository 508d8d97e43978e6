/*
 * Takes a webhook address apart into host, port and path, or gives back an error with the reason
 * in French. The checks go from the scheme inward: scheme, then characters, then the cut between
 * authority and path, then host and port. The first check that fails decides the message, so https
 * gets its own wording before the general scheme test.
 */
#include "alerts/webhook_address.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace kessnar::alerts {

namespace {

constexpr std::string_view scheme = "http://";
constexpr std::uint16_t defaultPort = 80;

bool IsPrintable(char c) {
  // Where char is signed, a UTF-8 byte would be negative and fail the comparison without this
  // cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7f;
}

base::Error Unusable(std::string_view url, std::string_view why) {
  return base::Error("adresse inutilisable (" + std::string(why) + ") : " + std::string(url));
}

}  // namespace

base::Result<WebhookAddress> ParseWebhookAddress(std::string_view url) {
  if (url.starts_with("https://")) {
    return base::fail(Unusable(url, "https n'est pas pris en charge, seulement http://"));
  }
  if (!url.starts_with(scheme))
    return base::fail(Unusable(url, "attendu http://hôte[:port]/chemin"));
  if (!std::ranges::all_of(url, IsPrintable)) {
    return base::fail(Unusable(url, "espace ou caractère de contrôle"));
  }
  const std::string_view rest = url.substr(scheme.size());
  const std::size_t slash = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (path.starts_with('?')) path = "/" + path;
  if (authority.find('@') != std::string_view::npos) {
    return base::fail(Unusable(url, "identifiants dans l'adresse"));
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets come first because an IPv6 host has colons of its own: "[::1]:8080" gives "::1" and
  // "8080".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::fail(Unusable(url, "crochet non fermé"));
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return base::fail(Unusable(url, "port"));
    if (!after.empty()) port = after.substr(1);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return base::fail(Unusable(url, "hôte manquant"));
  std::uint16_t number = defaultPort;
  // A trailing colon with no digits enters here too, so that it fails instead of quietly meaning
  // port 80.
  if (!port.empty() || authority.ends_with(':')) {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // Refuses 65536 (out of range), "80x" (stops early) and 0.
    if (error != std::errc{} || end != port.data() + port.size() || number == 0) {
      return base::fail(Unusable(url, "port"));
    }
  }
  return WebhookAddress{.endpoint = {.host = std::string(host), .port = number},
                        .path = std::move(path),
                        .text = std::string(url)};
}

}  // namespace kessnar::alerts
