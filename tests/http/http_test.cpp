/*
 * Drives the HTTP response parser with literal byte strings and compares a one-line rendering of
 * the result. Each table case is read whole through ReadResponse, then again through a
 * ResponseReader fed in pieces, so the parser must give the same answer wherever a connection
 * happens to split the bytes. A reader is fed until it fails, reports Done or the input ends, and
 * Finish then yields the response or the reason there is none. Two further tests look at the
 * reader's state between feeds.
 */
#include "http/http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kessnar::http {
namespace {

// The largest body accepted; one more byte crosses the limit. Sent as a chunk its size line reads
// 100000 in hexadecimal, 1,048,576 bytes, so the one-byte chunk that follows it in the table is
// the one refused.
const std::string mib(maxBodyBytes, 'a');

// The length is taken from the body itself, so a case built here is consistent by construction;
// the cases about wrong or cut lengths spell out their headers by hand.
std::string sized(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// "ok 200 <body>" or "error <message>", whatever the reader was fed.
std::string outcome(const base::Result<Response>& response) {
  // The message is compared word for word, so changing an error text in the parser means changing
  // the table too.
  if (!response) return "error " + response.error().message();
  return "ok " + std::to_string(response->status) + " " + response->body;
}

// The same bytes fed in pieces of `size`, as a connection may deliver them.
base::Result<Response> readInPieces(std::string_view bytes, std::size_t size) {
  ResponseReader reader;
  // Stopping at Done matters for input with bytes after a complete response: they are left unfed,
  // as in the case with a second status line behind the body. The last piece may be shorter, since
  // substr clamps to what remains.
  for (std::size_t at = 0; at < bytes.size() && !reader.Done(); at += size) {
    // An error from Feed ends the reading at once and is the result, so an input refused early
    // reports that reason and not a truncation.
    if (auto fed = reader.Feed(bytes.substr(at, size)); !fed) return base::fail(fed.error());
  }
  // Finish stands for the connection closing. That completes a body with neither length nor
  // chunks, but is a truncation when a declared length, the last chunk or the trailers are still
  // outstanding.
  return reader.Finish();
}

TEST(ResponseReaderTest, Cases) {
  const struct {
    std::string name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"sized", sized("hello"), "ok 200 hello"},
      {"bytes after the sized body ignored", sized("hello") + "HTTP/1.1 500", "ok 200 hello"},
      {"header names in any case, blanks around values",
       "HTTP/1.1 404 Not Found\r\ncontent-LENGTH: \t 2 \r\nX-A:b\r\n\r\nno", "ok 404 no"},
      {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
       "ok 200 x"},
      {"empty sized body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "ok 200 "},
      {"HTTP/1.0 without a reason", "HTTP/1.0 200\r\nContent-Length: 2\r\n\r\nok", "ok 200 ok"},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "ok 200 ok"},
      {"chunked, extension, trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;a=b\r\nhello\r\nA\r\n, world!!!\r\n0\r\nX-T: 1\r\n\r\n",
       "ok 200 hello, world!!!"},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "2\r\nhi\r\n0\r\n\r\n",
       "ok 200 hi"},
      {"until the close", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n{\"models\":[]}",
       "ok 200 {\"models\":[]}"},
      {"interim response first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
       "ok 201 x"},
      {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", "ok 204 "},
      {"exactly 1 MiB", sized(mib), "ok 200 " + mib},

      {"nothing", "", "error connexion fermée sans réponse"},
      {"cut in the headers", "HTTP/1.1 200 OK\r\nContent-Len", "error réponse tronquée"},
      {"cut in the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345",
       "error réponse tronquée"},
      {"cut before the last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n",
       "error réponse tronquée"},
      {"cut in the trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n",
       "error réponse tronquée"},
      {"HTTP/2", "HTTP/2 200 OK\r\n\r\n",
       "error réponse HTTP invalide : ligne de statut \"HTTP/2 200 OK\""},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n",
       "error réponse HTTP invalide : ligne de statut \"HTTP/1.1 20 OK\""},
      {"status 600", "HTTP/1.1 600 X\r\n\r\n",
       "error réponse HTTP invalide : ligne de statut \"HTTP/1.1 600 X\""},
      {"status glued to its reason", "HTTP/1.1 200OK\r\n\r\n",
       "error réponse HTTP invalide : ligne de statut \"HTTP/1.1 200OK\""},
      {"header without colon", "HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\nhello",
       "error réponse HTTP invalide : en-tête \"Content-Length 5\""},
      {"folded header", "HTTP/1.1 200 OK\r\nX: a\r\n  b\r\n\r\n",
       "error réponse HTTP invalide : en-tête \"  b\""},
      {"blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx",
       "error réponse HTTP invalide : en-tête \"Content-Length : 1\""},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
       "error réponse HTTP invalide : Content-Length \"-1\""},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
       "error réponse HTTP invalide : Content-Length \"2\""},
      {"compressed transfer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "error codage de transfert non supporté : \"gzip, chunked\""},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "error réponse HTTP invalide : taille de bloc \"zz\""},
      {"chunk longer than its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n",
       "error réponse HTTP invalide : fin de bloc \"llo\""},
      {"length over 1 MiB", sized(mib + "a"), "error réponse trop volumineuse (plus de 1 Mio)"},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       "error réponse trop volumineuse (plus de 1 Mio)"},
      {"over 1 MiB until the close", "HTTP/1.1 200 OK\r\n\r\n" + mib + "a",
       "error réponse trop volumineuse (plus de 1 Mio)"},
      {"chunks adding up past 1 MiB",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + mib + "\r\n1\r\na\r\n",
       "error réponse trop volumineuse (plus de 1 Mio)"},
      {"huge chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFFFF\r\n",
       "error réponse trop volumineuse (plus de 1 Mio)"},
      {"endless header line", "HTTP/1.1 200 OK\r\nX: " + std::string(maxHeaderBytes, 'h'),
       "error en-têtes de réponse trop longs (plus de 64 Kio)"},
      {"too many headers",
       "HTTP/1.1 200 OK\r\n" +
           [] {
             // Each line is short, so it is the sum of the headers that passes maxHeaderBytes
             // here; the case before it reaches the same limit with a single line that never ends.
             std::string many;
             while (many.size() <= maxHeaderBytes) many += "X-Padding: 0123456789abcdef\r\n";
             return many;
           }() +
           "\r\n",
       "error en-têtes de réponse trop longs (plus de 64 Kio)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(ReadResponse(c.bytes)), c.want) << c.name;
    // Every split must read the same; one byte at a time is costly for the largest.
    for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      // Skips the bodies of about 1 MiB, which would need over a million feeds. The header-limit
      // cases, a little over 64 KiB, stay below the threshold and still run byte by byte.
      if (size == 1 && c.bytes.size() > 100'000) continue;
      EXPECT_EQ(outcome(readInPieces(c.bytes, size)), c.want) << c.name << ", pieces of " << size;
    }
  }
}

TEST(ResponseReaderTest, RefusesAnOversizedLengthBeforeItsBody) {
  ResponseReader reader;
  // 1,048,577 is one byte more than 1 MiB. No body byte has been sent yet, so the refusal can come
  // only from the declared length.
  auto fed = reader.Feed("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n");
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message(), "réponse trop volumineuse (plus de 1 Mio)");
  EXPECT_FALSE(reader.Feed("more"));  // stays failed
}

TEST(ResponseReaderTest, DoneOnceTheSizedBodyIsIn) {
  ResponseReader reader;
  ASSERT_TRUE(reader.Feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no"));
  // One of the two declared bytes has arrived, together with the headers; Done has to wait for the
  // second.
  EXPECT_FALSE(reader.Done());
  ASSERT_TRUE(reader.Feed("k"));
  EXPECT_TRUE(reader.Done());
  EXPECT_EQ(outcome(reader.Finish()), "ok 200 ok");
}

}  // namespace
}  // namespace kessnar::http
