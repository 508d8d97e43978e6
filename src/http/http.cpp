/*
 * Builds HTTP/1.1 requests and carries out one exchange per connection, reading the response piece
 * by piece. Exchange connects, sends the request and feeds each received block to a ResponseReader
 * until it is done or the peer closes; Finish then decides whether what came was a whole response.
 * The reader is a state machine over a buffer: Feed repeats step, which takes one line or one run
 * of body bytes, until more input is needed. The first failure is kept and returned from then on.
 */
#include "http/http.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "platform/socket.hpp"

namespace kessnar::http {

namespace {

using base::fail;

constexpr std::string_view invalid = "réponse HTTP invalide : ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Peer text in an error: quoted, and not the whole of a long line.
std::string Excerpt(std::string_view text) { return base::Quote(text.substr(0, 60)); }

base::Error Invalid(std::string_view what, std::string_view text) {
  return base::Error(std::string(invalid) + std::string(what) + " " + Excerpt(text));
}

// The figures in these two messages are plain text and must follow maxBodyBytes and
// maxHeaderBytes.
base::Error TooLarge() { return base::Error("réponse trop volumineuse (plus de 1 Mio)"); }

base::Error HeadersTooLong() {
  return base::Error("en-têtes de réponse trop longs (plus de 64 Kio)");
}

// Header names are tokens: visible ASCII without separators.
bool IsToken(std::string_view name) {
  constexpr std::string_view separators = "\"(),/:;<=>?@[\\]{}";
  return !name.empty() && std::ranges::all_of(name, [separators](char c) {
    // Space and control characters fail the first test, so "Content-Length : 5" is refused for the
    // space before its colon. Bytes above ASCII fail whether char is signed or not.
    return c > ' ' && c < 0x7f && separators.find(c) == std::string_view::npos;
  });
}

// Digits only; values past the body limit all read as one past it.
std::optional<std::size_t> ParseLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    // Clamped at each digit, so that a very long number cannot wrap around to a small one.
    value = std::min(value * 10 + static_cast<std::size_t>(c - '0'), maxBodyBytes + 1);
  }
  return value;
}

std::string Request(std::string_view method, const Endpoint& to, std::string_view path,
                    std::string_view extraHeaders) {
  std::string text;
  text.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  text += "Host: " + Authority(to) + "\r\n";
  text += "User-Agent: kessnar-cli\r\nAccept: application/json\r\nConnection: close\r\n";
  // Each extra header must bring its own CR LF; the one added here is the blank line that ends the
  // headers.
  text.append(extraHeaders).append("\r\n");
  return text;
}

base::Result<Response> Converse(const Endpoint& to, std::string_view request,
                                platform::Deadline deadline) {
  // The same deadline covers connecting, sending and receiving.
  auto socket = platform::ConnectTcp(to.host, to.port, deadline);
  if (!socket) return fail(socket.error());
  return ExchangeOver(*socket, request, deadline);
}

}  // namespace

std::string Authority(const Endpoint& endpoint) {
  // Brackets set an IPv6 host's colons apart from the port's: "::1" with port 8080 gives
  // "[::1]:8080".
  const bool ipv6 = endpoint.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

base::Status ResponseReader::Feed(std::string_view bytes) {
  if (failure_) return fail(*failure_);
  if (Done()) return {};
  anyByte_ = anyByte_ || !bytes.empty();
  pending_.append(bytes);
  bool progressed = true;
  while (progressed && !Done()) {
    if (auto stepped = step(progressed); !stepped) {
      failure_ = stepped.error();
      return stepped;
    }
  }
  // Steps only advance start_. What they used is erased once here instead of after each line, and
  // lines taken as views stay valid meanwhile.
  pending_.erase(0, start_);
  start_ = 0;
  return {};
}

base::Result<Response> ResponseReader::Finish() {
  if (failure_) return fail(*failure_);
  // Without a length, the close itself ends the body; in the other unfinished states it means a
  // cut response.
  if (state_ == State::Body && untilClose_) state_ = State::Done;
  if (Done()) return std::move(response_);
  if (!anyByte_) return fail("connexion fermée sans réponse");
  return fail("réponse tronquée");
}

base::Status ResponseReader::step(bool& progressed) {
  progressed = false;
  const std::size_t available = pending_.size() - start_;
  if (state_ == State::Body || state_ == State::ChunkData) {
    if (available == 0) return {};
    progressed = true;
    return takeBody(untilClose_ ? available : std::min(remaining_, available));
  }
  const std::optional<std::string_view> line = takeLine();
  if (!line) {
    // The line is still open: bound what waiting for its end may hold.
    if (available > maxHeaderBytes || lineBytes_ + available > maxHeaderBytes) {
      return fail(HeadersTooLong());
    }
    return {};
  }
  progressed = true;
  // A complete line escapes the test above, so the running total is checked here too.
  if (lineBytes_ > maxHeaderBytes) return fail(HeadersTooLong());
  switch (state_) {
    case State::StatusLine:
      return readStatusLine(*line);
    case State::Headers:
      return line->empty() ? endHeaders() : readHeader(*line);
    case State::ChunkSize:
      return readChunkSize(*line);
    case State::ChunkEnd:
      // A chunk's data is followed by an empty line; anything else means that size and data
      // disagree.
      if (!line->empty()) return fail(Invalid("fin de bloc", *line));
      state_ = State::ChunkSize;
      return {};
    case State::Trailers:
      if (line->empty()) state_ = State::Done;
      return {};
    default:
      return {};
  }
}

// A line without its CR LF (a bare LF is taken too), or nothing until it ends.
std::optional<std::string_view> ResponseReader::takeLine() {
  const std::size_t end = pending_.find('\n', start_);
  if (end == std::string::npos) return std::nullopt;
  std::string_view line(pending_.data() + start_, end - start_);
  start_ = end + 1;
  // Counts the line with its CR and LF: "A: b" makes 6 bytes. Chunk lines are left out, or a body
  // in many small chunks would reach the header limit.
  if (state_ != State::ChunkSize && state_ != State::ChunkEnd) lineBytes_ += line.size() + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

base::Status ResponseReader::readStatusLine(std::string_view line) {
  // "HTTP/1.1 200 OK"; the reason phrase may be empty or absent.
  const bool shaped = line.size() >= 12 && line.starts_with("HTTP/1.") && IsDigit(line[7]) &&
                      line[8] == ' ' && IsDigit(line[9]) && IsDigit(line[10]) &&
                      IsDigit(line[11]) && (line.size() == 12 || line[12] == ' ');
  if (!shaped || line[9] < '1' || line[9] > '5') return fail(Invalid("ligne de statut", line));
  response_.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  state_ = State::Headers;
  return {};
}

base::Status ResponseReader::readHeader(std::string_view line) {
  const std::size_t colon = line.find(':');
  // A colon in first place gives an empty name, which is no token. A folded line fails as well,
  // since it begins with a space or a tab.
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
    return fail(Invalid("en-tête", line));
  }
  const std::string name = base::ToLower(line.substr(0, colon));
  const std::string_view value = base::TrimChars(line.substr(colon + 1), " \t");
  if (name == "content-length") {
    const std::optional<std::size_t> length = ParseLength(value);
    // A repeated Content-Length passes if it gives the same value; two different ones leave the
    // body's end in doubt.
    if (!length || (contentLength_ && *contentLength_ != *length)) {
      return fail(Invalid("Content-Length", value));
    }
    contentLength_ = length;
  } else if (name == "transfer-encoding") {
    // Only chunked by itself is decoded, so "gzip, chunked" is refused rather than handed on
    // compressed.
    if (base::ToLower(value) != "chunked") {
      return fail("codage de transfert non supporté : " + Excerpt(value));
    }
    chunked_ = true;
  }
  return {};
}

base::Status ResponseReader::endHeaders() {
  const int status = response_.status;
  if (status < 200) {
    // An interim response (100 Continue): the real one follows.
    response_ = {};
    contentLength_.reset();
    chunked_ = false;
    // Each response gets the whole header allowance, whatever the interim ones used.
    lineBytes_ = 0;
    state_ = State::StatusLine;
    return {};
  }
  // These statuses have no body, whatever length the headers announce.
  if (status == 204 || status == 304) {
    state_ = State::Done;
  } else if (chunked_) {
    // Chunked wins over a Content-Length sent with it.
    state_ = State::ChunkSize;
  } else if (contentLength_) {
    if (*contentLength_ > maxBodyBytes) return fail(TooLarge());
    remaining_ = *contentLength_;
    state_ = remaining_ == 0 ? State::Done : State::Body;
  } else {
    untilClose_ = true;
    state_ = State::Body;
  }
  return {};
}

base::Status ResponseReader::readChunkSize(std::string_view line) {
  // "1a2b" with maybe ";name=value" extensions after it, which we ignore.
  const std::string_view digits = base::TrimChars(line.substr(0, line.find(';')), " \t");
  if (digits.empty()) return fail(Invalid("taille de bloc", line));
  std::size_t size = 0;
  for (char c : digits) {
    const int digit = HexValue(c);
    if (digit < 0) return fail(Invalid("taille de bloc", line));
    // "1a2b" goes 1, 26, 418, 6699; the clamp keeps long sizes from wrapping around.
    size = std::min(size * 16 + static_cast<std::size_t>(digit), maxBodyBytes + 1);
  }
  // Written as a subtraction, which cannot go below zero because the stored body never passes
  // maxBodyBytes.
  if (size > maxBodyBytes - response_.body.size()) return fail(TooLarge());
  if (size == 0) {
    // The trailers get a header allowance of their own.
    lineBytes_ = 0;
    state_ = State::Trailers;
  } else {
    remaining_ = size;
    state_ = State::ChunkData;
  }
  return {};
}

base::Status ResponseReader::takeBody(std::size_t count) {
  // This test bounds a body read until the close, whose size is not known beforehand.
  if (count > maxBodyBytes - response_.body.size()) return fail(TooLarge());
  response_.body.append(pending_, start_, count);
  start_ += count;
  if (untilClose_) return {};
  remaining_ -= count;
  if (remaining_ == 0) state_ = state_ == State::ChunkData ? State::ChunkEnd : State::Done;
  return {};
}

// The end of `bytes` counts as the close of the connection, so the text must hold the whole
// response.
base::Result<Response> ReadResponse(std::string_view bytes) {
  ResponseReader reader;
  if (auto fed = reader.Feed(bytes); !fed) return fail(fed.error());
  return reader.Finish();
}

std::string GetRequest(const Endpoint& to, std::string_view path) {
  return Request("GET", to, path, "");
}

std::string PostJsonRequest(const Endpoint& to, std::string_view path, std::string_view json) {
  std::string text = Request(
      "POST", to, path,
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n");
  text.append(json);
  return text;
}

base::Result<Response> ExchangeOver(platform::Socket& socket, std::string_view request,
                                    platform::Deadline deadline) {
  if (auto sent = socket.SendAll(request, deadline); !sent) return fail(sent.error());
  ResponseReader reader;
  char buffer[16384];
  while (!reader.Done()) {
    auto got = socket.Receive(buffer, sizeof buffer, deadline);
    if (!got) return fail(got.error());
    // Zero bytes means that the peer closed; Finish tells a complete body from a cut one.
    if (*got == 0) break;
    if (auto fed = reader.Feed({buffer, *got}); !fed) return fail(fed.error());
  }
  return reader.Finish();
}

base::Result<Response> Exchange(const Endpoint& to, std::string_view request,
                                std::chrono::milliseconds budget) {
  // The deadline drives the waits; the budget goes along only for the error text.
  return Exchange(to, request, std::chrono::steady_clock::now() + budget, budget);
}

base::Result<Response> Exchange(const Endpoint& to, std::string_view request,
                                platform::Deadline deadline, std::chrono::milliseconds budget) {
  auto response = Converse(to, request, deadline);
  if (response) return response;
  std::string cause = response.error().message();
  // A timeout is recognised by its message text, so the budget appears only if
  // platform::deadlinePassed arrives here unchanged.
  if (cause == platform::deadlinePassed) cause += " (" + base::DurationText(budget) + ")";
  return fail(Authority(to) + " : " + cause);
}

}  // namespace kessnar::http
