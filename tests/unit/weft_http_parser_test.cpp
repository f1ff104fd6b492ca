// The request-head reader over raw bytes: what it makes of good heads (whole
// and split at every byte), which answer each bad head gets, the header limit,
// and the exact bytes of the canned answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "weft/http_parser.h"

namespace {

using namespace std::string_literals;
using weft::Canned;
using weft::HeadResult;

// One line that shows everything the reader decides about a request, so a
// table can give the whole expected outcome in one readable string.
std::string describe(const weft::Request& r) {
    // Method, target, path, version, host, framing and keep or close are written for each request.
    // CONNECT has an empty path, which is why its expected string shows two blanks after the
    // arrow.
    std::string s = r.method + " " + r.target + " -> " + r.path;
    // The mark depends on hasQuery and not on the text, so "/login/?" gives a lone " ?" and stays
    // distinct from "/login/".
    if (r.hasQuery) s += " ?" + r.rawQuery;
    s += " " + std::to_string(r.major) + "." + std::to_string(r.minor);
    s += " host=" + r.host;
    switch (r.framing) {
        case weft::BodyFraming::None: s += " body=none"; break;
        case weft::BodyFraming::Length: s += " body=" + std::to_string(r.contentLength); break;
        case weft::BodyFraming::Chunked: s += " body=chunked"; break;
    }
    // A length may be set only when it frames the body. A chunked request that also sent
    // Content-Length: 3 must leave contentLength at 0, or this word appears and the comparison
    // fails.
    if (r.framing != weft::BodyFraming::Length && r.contentLength != 0) s += " stray-length";
    s += r.keepAlive ? " keep" : " close";
    // The marks from here on are added only when set, so an expected string without them also
    // asserts that they are off. close-after is separate from close: an HTTP/1.0 request with
    // Transfer-Encoding shows both, even if it asked for keep-alive.
    if (r.closeAfter) s += " close-after";
    // Set for an HTTP/1.1 request that has a body to wait for. The rows without a body and in
    // HTTP/1.0 carry the same Expect field and do not get this mark.
    if (r.expectContinue) s += " 100-continue";
    if (r.expectFailed) s += " 417";
    // Codings are printed in the letter case the client sent, so "ChUnKeD" is matched without
    // regard to case but stored as received.
    for (const auto& c : r.transferEncoding) s += " te=" + c;
    // Prints fields in arrival order with their stored names, so the expected strings also fix the
    // canonical spelling, the trimming of values and the order.
    for (const auto& h : r.headers) s += " [" + h.name + ": " + h.value + "]";
    return s;
}

// One head and the describe line it must produce. The bytes have to end exactly at the head's end,
// because the test takes their size as the expected consumed count.
struct GoodCase {
    const char* name;
    std::string bytes;
    std::string expected;
};

// In the expected strings Host appears as host= and Transfer-Encoding as te=, never among the
// bracketed fields, while Content-Length stays listed even where it does not frame the body. In
// HTTP/1.0 Transfer-Encoding vanishes altogether and the length frames the body instead. Repeated
// lengths are compared as numbers: "5, 5" and "005" all mean 5. The largest accepted length is
// 9223372036854775807, which is 2^63-1; kBad holds the next number up.
const std::vector<GoodCase> kGood = {
    {"origin form", "GET /getTasks HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
     "GET /getTasks -> /getTasks 1.1 host=localhost:8080 body=none keep"},
    {"escapes decoded, query raw", "GET /getTask%73?a=%20;b HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET /getTask%73?a=%20;b -> /getTasks ?a=%20;b 1.1 host=h body=none keep"},
    {"escaped slash decodes", "GET /a%2Fb HTTP/1.1\r\nHost: h\r\n\r\n", "GET /a%2Fb -> /a/b 1.1 host=h body=none keep"},
    {"repeated slashes and dots stay", "GET //a/./../b HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET //a/./../b -> //a/./../b 1.1 host=h body=none keep"},
    {"empty query still marked", "POST /login/? HTTP/1.1\r\nHost: h\r\n\r\n",
     "POST /login/? -> /login/ ? 1.1 host=h body=none keep"},
    {"query at the first question mark", "GET /a?b?c HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET /a?b?c -> /a ?b?c 1.1 host=h body=none keep"},
    {"hash is an ordinary byte", "GET /a#b?c#d HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET /a#b?c#d -> /a#b ?c#d 1.1 host=h body=none keep"},
    {"high bytes in the target", "GET /caf\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET /caf\xc3\xa9 -> /caf\xc3\xa9 1.1 host=h body=none keep"},
    {"method case kept", "get / HTTP/1.1\r\nHost: h\r\n\r\n", "get / -> / 1.1 host=h body=none keep"},
    {"bare LF and leading empty lines", "\r\n\nGET / HTTP/1.1\nHost: h\n\n", "GET / -> / 1.1 host=h body=none keep"},
    {"names canonical, values trimmed, order kept",
     "GET / HTTP/1.1\r\nx-forwarded-PREFIX: \t/api \t\r\nhost: h\r\ncontent-type:text/plain\r\nX-Empty:\r\n\r\n",
     "GET / -> / 1.1 host=h body=none keep [X-Forwarded-Prefix: /api] [Content-Type: text/plain] [X-Empty: ]"},
    {"inner tab and high bytes in a value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\tb \xc3\xa9\r\n\r\n",
     "GET / -> / 1.1 host=h body=none keep [X-A: a\tb \xc3\xa9]"},
    {"empty Host value", "GET / HTTP/1.1\r\nHost:\r\n\r\n", "GET / -> / 1.1 host= body=none keep"},
    {"HTTP/1.0 needs no Host and closes", "GET / HTTP/1.0\r\n\r\n", "GET / -> / 1.0 host= body=none close"},
    {"HTTP/1.0 keep-alive token", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
     "GET / -> / 1.0 host= body=none keep [Connection: Keep-Alive]"},
    {"HTTP/1.0 close beats keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
     "GET / -> / 1.0 host= body=none close [Connection: keep-alive, close]"},
    {"close token in a list", "GET / HTTP/1.1\r\nHost: h\r\nConnection: foo ,CLOSE\r\n\r\n",
     "GET / -> / 1.1 host=h body=none close [Connection: foo ,CLOSE]"},
    {"HTTP/1.2 behaves as 1.1", "GET / HTTP/1.2\r\nHost: h\r\n\r\n", "GET / -> / 1.2 host=h body=none keep"},
    {"Content-Length frames the body", "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 17\r\n\r\n",
     "POST /login -> /login 1.1 host=h body=17 keep [Content-Length: 17]"},
    {"Content-Length 0 is no body", "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
     "POST /login -> /login 1.1 host=h body=none keep [Content-Length: 0]"},
    {"equal lengths count once", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 5\r\nContent-Length: 005\r\n\r\n",
     "POST / -> / 1.1 host=h body=5 keep [Content-Length: 5, 5] [Content-Length: 005]"},
    {"largest length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775807\r\n\r\n",
     "POST / -> / 1.1 host=h body=9223372036854775807 keep [Content-Length: 9223372036854775807]"},
    {"chunked in any case", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:  ChUnKeD \r\n\r\n",
     "POST / -> / 1.1 host=h body=chunked keep te=ChUnKeD"},
    {"chunked with a length closes after",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
     "POST / -> / 1.1 host=h body=chunked close close-after te=chunked [Content-Length: 3]"},
    {"HTTP/1.0 drops Transfer-Encoding", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n",
     "POST / -> / 1.0 host= body=3 close close-after [Content-Length: 3]"},
    {"HTTP/1.0 with Transfer-Encoding closes even when kept alive",
     "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
     "POST / -> / 1.0 host= body=3 close close-after [Connection: keep-alive] [Content-Length: 3]"},
    {"100-continue with a body", "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n",
     "POST / -> / 1.1 host=h body=2 keep 100-continue [Expect: 100-Continue] [Content-Length: 2]"},
    {"100-continue without a body", "GET / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n",
     "GET / -> / 1.1 host=h body=none keep [Expect: 100-continue]"},
    {"100-continue in HTTP/1.0", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
     "POST / -> / 1.0 host= body=2 close [Expect: 100-continue] [Content-Length: 2]"},
    {"other expectation", "GET / HTTP/1.1\r\nHost: h\r\nExpect: 200-ok\r\n\r\n",
     "GET / -> / 1.1 host=h body=none keep 417 [Expect: 200-ok]"},
    {"empty Expect ignored", "GET / HTTP/1.1\r\nHost: h\r\nExpect: \r\n\r\n",
     "GET / -> / 1.1 host=h body=none keep [Expect: ]"},
    {"absolute form: authority wins", "GET http://example.com:8080/getTasks?x HTTP/1.1\r\nHost: other\r\n\r\n",
     "GET http://example.com:8080/getTasks?x -> /getTasks ?x 1.1 host=example.com:8080 body=none keep"},
    {"absolute form without a path", "GET HTTPS://example.com HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET HTTPS://example.com -> / 1.1 host=example.com body=none keep"},
    {"absolute form, empty authority", "GET http:///a HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET http:///a -> /a 1.1 host=h body=none keep"},
    {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "OPTIONS * -> * 1.1 host=h body=none keep"},
    {"CONNECT authority form without Host", "CONNECT example.com:443 HTTP/1.1\r\n\r\n",
     "CONNECT example.com:443 ->  1.1 host=example.com:443 body=none keep"},
    {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", "PRI * -> * 2.0 host= body=none close close-after"},
};

TEST(RequestHead, GoodHeadsWholeAndSplitAtEveryByte) {
    for (const auto& k : kGood) {
        SCOPED_TRACE(k.name);
        // i stops one short of the full size, so each proper prefix is tried, the empty one
        // included. None may fail early or be taken for a whole head, not even the prefix "\r\n\n"
        // of the row that starts with empty lines.
        for (size_t i = 0; i < k.bytes.size(); ++i) {
            // A fresh request for each prefix, so that nothing a shorter attempt might have stored
            // can affect the next one.
            weft::Request r;
            HeadResult h = weft::parseRequestHead(std::string_view(k.bytes).substr(0, i), r);
            ASSERT_EQ(h.status, HeadResult::Incomplete) << "after " << i << " bytes";
        }
        weft::Request r;
        HeadResult h = weft::parseRequestHead(k.bytes, r);
        // Fatal on purpose: without a complete head the request is not worth describing, and the
        // checks below would only add noise.
        ASSERT_EQ(h.status, HeadResult::Complete);
        // The blank line that ends the head is part of the count; a caller drops this many bytes
        // to reach the body or the next request.
        EXPECT_EQ(h.consumed, k.bytes.size());
        EXPECT_EQ(h.canned, Canned::None);
        EXPECT_EQ(describe(r), k.expected);
        // Told that the first i bytes were searched in vain before, the
        // reader still finds the end wherever the split fell.
        for (size_t i = 0; i < k.bytes.size(); ++i) {
            weft::Request again;
            // The end marker can straddle the split. With i one less than the size, only the last
            // LF is new, so the reader has to look back before i to recognise the blank line. With
            // i = 0 this is the same as a first call.
            HeadResult resumed = weft::parseRequestHead(k.bytes, again, i);
            ASSERT_EQ(resumed.status, HeadResult::Complete) << "searched " << i;
            EXPECT_EQ(resumed.consumed, k.bytes.size()) << "searched " << i;
            // The hint may shorten the search for the end but not the parsing: the request must
            // come out the same as without it, including fields that lie before i.
            EXPECT_EQ(describe(again), k.expected) << "searched " << i;
        }
    }
}

TEST(RequestHead, BytesAfterTheHeadAreNotConsumed) {
    // This head is 52 bytes long: 22 for the request line, 9 for Host, 19 for Content-Length and 2
    // for the blank line. Consumed must be 52 whatever follows.
    const std::string head = "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";
    // The first 18 bytes of the HTTP/2 client preface form a complete head of their own; the "SM"
    // part that follows them on the wire is left unread.
    const std::string preface = "PRI * HTTP/2.0\r\n\r\n";
    for (const auto& [first, rest] : std::vector<std::pair<std::string, std::string>>{
             {head, "hello"},
             {head, "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n"},  // a body that looks like a head end
             {preface, "SM\r\n\r\n"},
         }) {
        weft::Request r;
        HeadResult h = weft::parseRequestHead(first + rest, r);
        ASSERT_EQ(h.status, HeadResult::Complete);
        // The first blank line ends the head. Searching from the back of the buffer would stop at
        // the blank line of the second request in the middle row and swallow the body.
        EXPECT_EQ(h.consumed, first.size());
    }
}

TEST(RequestHead, ReusedRequestKeepsNothingOfTheLastOne) {
    weft::Request r;
    r.peer = "127.0.0.1:5000";
    // Sets as much as one head can: a query, a host taken from the target, a field, an
    // expectation, a coding, and a length beside chunked, which also turns on close-after.
    ASSERT_EQ(weft::parseRequestHead("POST http://a/x?q HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nExpect: 100-continue\r\n"
                                     "Transfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n",
                                     r)
                  .status,
              HeadResult::Complete);
    // The barest head that is accepted. HTTP/1.0 needs no Host, so none of the earlier values is
    // overwritten by a new one; each has to be reset by the reader.
    ASSERT_EQ(weft::parseRequestHead("GET / HTTP/1.0\r\n\r\n", r).status, HeadResult::Complete);
    // No "?", te=, 100-continue, close-after or bracketed field may remain, and the host is empty
    // again instead of "a".
    EXPECT_EQ(describe(r), "GET / -> / 1.0 host= body=none close");
    EXPECT_EQ(r.peer, "127.0.0.1:5000");  // the connection's, not the head's
}

// One complete but unacceptable head and the answer it must get. Where a head has more than one
// fault, the row also fixes which of them is reported.
struct BadCase {
    const char* name;
    std::string bytes;
    Canned expected;
};

// Rows holding a NUL use the s suffix, because a plain literal would be cut at the NUL and test a
// different head. A blank or tab in a field name gets InvalidHeaderName, while another non-token
// byte, or no name at all, gets plain BadRequest. A bad field line is reported ahead of a missing
// Host. 9223372036854775808 is 2^63, one more than the largest length in kGood. A length is
// checked even beside chunked, where it would not frame the body.
const std::vector<BadCase> kBad = {
    // request line
    {"no blank", "GET\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"one blank", "GET /\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"two blanks in a row", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"trailing blank", "GET / HTTP/1.1 \r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"empty method", " / HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"method not a token", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"lone CR before the request line", "\rGET / HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"CR inside the request line", "GET / HTTP/1.1\rX\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"version in lower case", "GET / http/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"version with two-digit minor", "GET / HTTP/1.10\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"version without minor", "GET / HTTP/1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"HTTP/2.0 GET", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", Canned::UnsupportedVersion},
    {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", Canned::UnsupportedVersion},
    {"HTTP/3.0", "GET / HTTP/3.0\r\nHost: h\r\n\r\n", Canned::UnsupportedVersion},
    {"preface with a field", "PRI * HTTP/2.0\r\nHost: h\r\n\r\n", Canned::UnsupportedVersion},
    {"preface on a path", "PRI / HTTP/2.0\r\n\r\n", Canned::UnsupportedVersion},
    // target
    {"bad escape at the end", "GET /a%2 HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"bad escape digits", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"bad escape in absolute form", "GET http://h/%g0 HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"NUL in target", "GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n"s, Canned::BadRequest},
    {"DEL in target", "GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"tab in target", "GET /a\tb HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"authority form for GET", "GET example.com:80 HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"relative target", "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    {"other scheme", "GET ftp://h/a HTTP/1.1\r\nHost: h\r\n\r\n", Canned::BadRequest},
    // field lines
    {"blank inside a name", "GET / HTTP/1.1\r\nHost: h\r\nFoo Bar: x\r\n\r\n", Canned::InvalidHeaderName},
    {"blank before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", Canned::InvalidHeaderName},
    {"tab inside a name", "GET / HTTP/1.1\r\nHost: h\r\nFoo\tBar: x\r\n\r\n", Canned::InvalidHeaderName},
    {"other non-token byte in a name", "GET / HTTP/1.1\r\nHost: h\r\nFoo@: x\r\n\r\n", Canned::BadRequest},
    {"quote in a name", "GET / HTTP/1.1\r\nHost: h\r\nFo\"o: x\r\n\r\n", Canned::BadRequest},
    {"empty name", "GET / HTTP/1.1\r\nHost: h\r\n: x\r\n\r\n", Canned::BadRequest},
    {"line without a colon", "GET / HTTP/1.1\r\nHost: h\r\nFoo\r\n\r\n", Canned::BadRequest},
    {"obsolete folding", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", Canned::BadRequest},
    {"first field line folded", "GET / HTTP/1.1\r\n\tHost: h\r\n\r\n", Canned::BadRequest},
    {"control byte in a value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", Canned::InvalidHeaderValue},
    {"DEL in a value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\x7f\r\n\r\n", Canned::InvalidHeaderValue},
    {"NUL in a value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n"s, Canned::InvalidHeaderValue},
    {"bare CR in a value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", Canned::InvalidHeaderValue},
    {"bad line wins over missing Host", "GET / HTTP/1.1\r\nX: \x01\r\n\r\n", Canned::InvalidHeaderValue},
    // Host
    {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", Canned::BadRequest},
    {"missing Host", "GET / HTTP/1.1\r\nX: y\r\n\r\n", Canned::MissingHost},
    {"missing Host in HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", Canned::MissingHost},
    {"missing Host in absolute form", "GET http://h/ HTTP/1.1\r\n\r\n", Canned::MissingHost},
    {"slash in Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", Canned::MalformedHost},
    {"blank inside Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", Canned::MalformedHost},
    {"at sign in Host", "GET / HTTP/1.1\r\nHost: u@h\r\n\r\n", Canned::MalformedHost},
    {"high byte in Host", "GET / HTTP/1.1\r\nHost: caf\xc3\xa9\r\n\r\n", Canned::MalformedHost},
    {"malformed Host in HTTP/1.0", "GET / HTTP/1.0\r\nHost: <x>\r\n\r\n", Canned::MalformedHost},
    {"user info in an absolute target", "GET http://u@h/ HTTP/1.1\r\nHost: h\r\n\r\n", Canned::MalformedHost},
    // Transfer-Encoding
    {"gzip coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", Canned::UnsupportedTE},
    {"chunked after another coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     Canned::UnsupportedTE},
    {"chunked twice in a list", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
     Canned::UnsupportedTE},
    {"two chunked fields",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
     Canned::UnsupportedTE},
    {"empty coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:\r\n\r\n", Canned::UnsupportedTE},
    // Content-Length
    {"negative length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", Canned::BadRequest},
    {"signed length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\n", Canned::BadRequest},
    {"blank inside a length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5 5\r\n\r\n", Canned::BadRequest},
    {"hex length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0x10\r\n\r\n", Canned::BadRequest},
    {"empty length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", Canned::BadRequest},
    {"length past 2^63-1", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n",
     Canned::BadRequest},
    {"differing lengths in a list", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1,2\r\n\r\n", Canned::BadRequest},
    {"empty list element", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5,\r\n\r\n", Canned::BadRequest},
    {"differing length fields", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     Canned::BadRequest},
    {"bad length beside chunked",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", Canned::BadRequest},
};

TEST(RequestHead, BadHeadsGetTheirAnswer) {
    for (const auto& k : kBad) {
        SCOPED_TRACE(k.name);
        weft::Request r;
        HeadResult h = weft::parseRequestHead(k.bytes, r);
        // Each head here is whole, so Incomplete would be wrong too: the connection would go on
        // waiting for bytes instead of answering.
        ASSERT_EQ(h.status, HeadResult::Failed);
        EXPECT_EQ(h.canned, k.expected);
        // A failed head takes nothing from the buffer, so the count cannot be used to skip to a
        // next request; the canned answers all close the connection.
        EXPECT_EQ(h.consumed, 0u);
    }
}

// A head padded with one long field value to exactly `size` bytes.
std::string headOfSize(size_t size) {
    // The fixed parts take 32 and 4 bytes, so size must be at least 36. A size of 100 gives 64
    // bytes of padding; a smaller one than 36 would wrap the unsigned subtraction.
    const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: ", end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
}

TEST(RequestHead, HeaderLimit) {
    weft::Request r;
    std::string exact = headOfSize(weft::kMaxHeadBytes);
    // The limit is inclusive and covers the head alone: the four bytes of "body" push the buffer
    // past it, yet the head still completes.
    HeadResult h = weft::parseRequestHead(exact + "body", r);
    EXPECT_EQ(h.status, HeadResult::Complete);
    EXPECT_EQ(h.consumed, weft::kMaxHeadBytes);

    // One byte over is refused even though the end of the head is present, so the size is checked
    // for ended heads as well as for open ones.
    h = weft::parseRequestHead(headOfSize(weft::kMaxHeadBytes + 1), r);
    EXPECT_EQ(h.status, HeadResult::Failed);
    EXPECT_EQ(h.canned, Canned::HeaderTooLarge);

    // Unended heads: waiting below the limit, refused at it.
    std::string open = exact.substr(0, exact.size() - 4);
    // Cutting the four bytes of the final line ends and filling up with padding gives exactly
    // kMaxHeadBytes bytes with no end in them.
    open.resize(weft::kMaxHeadBytes, 'a');
    // At one byte below the limit the head could still end in time, as a single LF may be all that
    // is missing, so the reader has to keep waiting.
    EXPECT_EQ(weft::parseRequestHead(std::string_view(open).substr(0, open.size() - 1), r).status,
              HeadResult::Incomplete);
    // At the limit any end would come too late, so the reader refuses now. Otherwise a client that
    // never ends its head would make the buffer grow without bound.
    h = weft::parseRequestHead(open, r);
    EXPECT_EQ(h.status, HeadResult::Failed);
    EXPECT_EQ(h.canned, Canned::HeaderTooLarge);

    // Empty lines before the request line count toward the limit too.
    std::string blankLines;
    while (blankLines.size() < weft::kMaxHeadBytes) blankLines += "\r\n";
    // Lines are added two bytes at a time, so the input stops at the limit or one byte past it. No
    // request line ever arrives, and skipping the empty lines without counting them would leave
    // the reader waiting forever.
    h = weft::parseRequestHead(blankLines, r);
    EXPECT_EQ(h.status, HeadResult::Failed);
    EXPECT_EQ(h.canned, Canned::HeaderTooLarge);
}

TEST(RequestHead, HeaderLookupIgnoresCase) {
    weft::Request r;
    // Both fields get the same canonical name, X-A, so the lookup has two candidates and must
    // return the first.
    ASSERT_EQ(weft::parseRequestHead("GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nx-a: 2\r\n\r\n", r).status,
              HeadResult::Complete);
    // Fatal, because the next line dereferences the pointer; an absent field gives null, as X-B
    // shows.
    ASSERT_NE(r.header("x-A"), nullptr);
    EXPECT_EQ(*r.header("x-A"), "1");
    EXPECT_EQ(r.header("X-B"), nullptr);
    EXPECT_EQ(r.header("Host"), nullptr);  // kept in Request::host, not among the fields
}

TEST(CannedAnswer, ExactBytes) {
    // Begins with the line end that closes the status line. There is no Content-Length, so the
    // client finds the end of the text by the connection closing, which Connection: close
    // announces. After the blank line, the text repeats the status line without its version,
    // except for UnsupportedTE, which has its own wording. None stands for no answer and gives no
    // bytes.
    const std::string fields = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    const struct {
        Canned c;
        std::string bytes;
    } cases[] = {
        {Canned::None, ""},
        {Canned::HeaderTooLarge,
         "HTTP/1.1 431 Request Header Fields Too Large" + fields + "431 Request Header Fields Too Large"},
        {Canned::UnsupportedTE, "HTTP/1.1 501 Not Implemented" + fields + "Unsupported transfer encoding"},
        {Canned::MissingHost, "HTTP/1.1 400 Bad Request: missing required Host header" + fields +
                                  "400 Bad Request: missing required Host header"},
        {Canned::MalformedHost,
         "HTTP/1.1 400 Bad Request: malformed Host header" + fields + "400 Bad Request: malformed Host header"},
        {Canned::InvalidHeaderName,
         "HTTP/1.1 400 Bad Request: invalid header name" + fields + "400 Bad Request: invalid header name"},
        {Canned::InvalidHeaderValue,
         "HTTP/1.1 400 Bad Request: invalid header value" + fields + "400 Bad Request: invalid header value"},
        {Canned::UnsupportedVersion, "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + fields +
                                         "505 HTTP Version Not Supported: unsupported protocol version"},
        {Canned::BadRequest, "HTTP/1.1 400 Bad Request" + fields + "400 Bad Request"},
    };
    // The number is printed on failure because the rows carry no name.
    for (const auto& k : cases) EXPECT_EQ(weft::cannedAnswer(k.c), k.bytes) << static_cast<int>(k.c);
}

}  // namespace
