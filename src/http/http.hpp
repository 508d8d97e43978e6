#pragma once

// Just enough HTTP/1.1 to ask a local server (an inference server, a
// container engine): a GET or a POST with a JSON body, one request per
// connection, a small reply read under a deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/socket.hpp"

namespace kessnar::http {

// Larger replies are refused: a list of loaded models is a few kilobytes.
inline constexpr std::size_t maxBodyBytes = std::size_t{1} << 20;
// The status line and the headers together, and so the trailers.
inline constexpr std::size_t maxHeaderBytes = 64 * 1024;
// Connecting, sending and reading, all together.
inline constexpr std::chrono::milliseconds requestBudget{1000};

struct Endpoint {
  std::string host;  // a name or a literal; IPv6 without brackets
  std::uint16_t port = 0;
};

// "127.0.0.1:11434", "[::1]:11434": the Host header's value and how errors name a server.
std::string Authority(const Endpoint& endpoint);

struct Response {
  int status = 0;
  std::string body;  // chunked transfer decoded
};

// Reads one response from the bytes of a connection, fed in pieces of any
// size: status line, headers, then a body sized by Content-Length, sent in
// chunks, or ending with the connection.
class ResponseReader {
 public:
  // Fails on a malformed or too large response; once failed, stays so.
  base::Status Feed(std::string_view bytes);
  // Whether the whole response is in; later bytes are ignored.
  bool Done() const { return state_ == State::Done; }
  // Called when the peer has closed (or when Done): the response if it is
  // complete, a body that runs to the close included.
  base::Result<Response> Finish();

 private:
  enum class State { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };

  base::Status step(bool& progressed);
  std::optional<std::string_view> takeLine();
  base::Status readStatusLine(std::string_view line);
  base::Status readHeader(std::string_view line);
  base::Status endHeaders();
  base::Status readChunkSize(std::string_view line);
  base::Status takeBody(std::size_t count);

  State state_ = State::StatusLine;
  std::string pending_;  // received; consumed up to start_
  std::size_t start_ = 0;
  std::size_t lineBytes_ = 0;  // of the header or trailer section so far
  std::optional<std::size_t> contentLength_;
  bool chunked_ = false;
  bool untilClose_ = false;
  std::size_t remaining_ = 0;  // of the sized body or the current chunk
  bool anyByte_ = false;
  std::optional<base::Error> failure_;
  Response response_;
};

// The whole response of `bytes` read as one connection's stream up to its close.
base::Result<Response> ReadResponse(std::string_view bytes);

// The request texts, with Host and Connection: close.
std::string GetRequest(const Endpoint& to, std::string_view path);
std::string PostJsonRequest(const Endpoint& to, std::string_view path, std::string_view json);

// Sends `request` over the connected `socket` and reads its response by
// `deadline`; a bad reply is an error, as is a failure to send or read.
base::Result<Response> ExchangeOver(platform::Socket& socket, std::string_view request,
                                    platform::Deadline deadline);

// Sends one request and reads its response within `budget` in all. Any status
// is a response; failing to connect, send or read, or a bad reply, is an error.
base::Result<Response> Exchange(const Endpoint& to, std::string_view request,
                                std::chrono::milliseconds budget = requestBudget);
// The same by a deadline that several exchanges share; a timeout names `budget`.
base::Result<Response> Exchange(const Endpoint& to, std::string_view request,
                                platform::Deadline deadline, std::chrono::milliseconds budget);

}  // namespace kessnar::http
