// The failure report's texts: the request dump, its masking, and the whole
// bytes of a report in both modes.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "weft/recovery_report.h"

namespace {

// Builds a Request from its parts, with HTTP/1.1 and no transfer codings unless told otherwise.
// Host and codings have their own members apart from `headers`, so a case can put a conflicting
// Host field in the list and see which one the dump uses.
weft::Request request(std::string method, std::string target, std::string host, std::vector<weft::HeaderField> headers,
                      std::vector<std::string> codings = {}, int minor = 1) {
    weft::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.host = std::move(host);
    r.headers = std::move(headers);
    r.transferEncoding = std::move(codings);
    r.minor = minor;
    return r;
}

TEST(RequestDump, Forms) {
    struct Case {
        const char* name;
        weft::Request request;
        std::string expected;
    };
    const Case cases[] = {
        {"origin form with host and one field",
         request("POST", "/login?x=1", "localhost:8080", {{"Content-Type", "application/json"}}),
         "POST /login?x=1 HTTP/1.1\r\nHost: localhost:8080\r\nContent-Type: application/json\r\n\r\n"},
        {"no fields at all", request("GET", "/getTasks", "", {}), "GET /getTasks HTTP/1.1\r\n\r\n"},
        {"HTTP/1.0 without host", request("GET", "/", "", {{"Accept", "*/*"}}, {}, 0),
         "GET / HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        {"absolute form names its host itself", request("GET", "http://example.test/getTasks", "example.test", {}),
         "GET http://example.test/getTasks HTTP/1.1\r\n\r\n"},
        {"absolute form over https", request("GET", "https://example.test/", "example.test", {}),
         "GET https://example.test/ HTTP/1.1\r\n\r\n"},
        {"only the lower-case scheme counts as absolute form", request("GET", "HTTP://example.test/", "h", {}),
         "GET HTTP://example.test/ HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"transfer codings joined by commas, before the fields",
         request("POST", "/login", "h", {{"Accept", "*/*"}}, {"gzip", "chunked"}),
         "POST /login HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip,chunked\r\nAccept: */*\r\n\r\n"},
        {"fields sorted by name, the values of one name in received order",
         request("GET", "/", "h",
                 {{"X-B", "2"},
                  {"User-Agent", "t"},
                  {"Accept", "a"},
                  {"X-B", "1"},
                  {"Accept-Encoding", "gzip"},
                  {"X-B", "3"}}),
         "GET / HTTP/1.1\r\nHost: h\r\nAccept: a\r\nAccept-Encoding: gzip\r\nUser-Agent: t\r\n"
         "X-B: 2\r\nX-B: 1\r\nX-B: 3\r\n\r\n"},
        {"sorted by unsigned byte value", request("GET", "/", "", {{"X-\xc3\xa9", "e"}, {"X-Z", "z"}, {"X-a", "a"}}),
         "GET / HTTP/1.1\r\nX-Z: z\r\nX-a: a\r\nX-\xc3\xa9: e\r\n\r\n"},
        {"Host, Transfer-Encoding and Trailer fields are not repeated",
         request("POST", "/", "h",
                 {{"Trailer", "X-Sum"}, {"Host", "other"}, {"Transfer-Encoding", "chunked"}, {"Accept", "*/*"}},
                 {"chunked"}),
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nAccept: */*\r\n\r\n"},
        {"an empty value keeps its separator", request("GET", "/", "", {{"X-Empty", ""}}),
         "GET / HTTP/1.1\r\nX-Empty: \r\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(weft::requestDump(c.request), c.expected) << c.name;
}

TEST(MaskDump, CredentialLinesOnly) {
    struct Case {
        const char* name;
        std::string dump;
        std::string expected;
    };
    // A line is masked when its whole name, from the line's start to the first colon, is a
    // credential field. Cookies and Authorization-Hint therefore stay, as does "Authorization:
    // Basic xyz" inside the value of X-Note. The value shrinks to one asterisk whatever its
    // length, and an empty one gets the asterisk too, so the output does not tell them apart.
    const Case cases[] = {
        {"nothing to mask", "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n"},
        {"every credential field, every value",
         "GET / HTTP/1.1\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\nAuthorization: Bearer t0k3n\r\n"
         "Cookie: session=abc; id=7\r\nProxy-Authorization: Basic cHJveHk6cHc=\r\n\r\n",
         "GET / HTTP/1.1\r\nAuthorization: *\r\nAuthorization: *\r\nCookie: *\r\nProxy-Authorization: *\r\n\r\n"},
        {"a credential name inside another field's value stays",
         "GET / HTTP/1.1\r\nX-Note: Authorization: Basic xyz\r\nX-Cookie: Cookie: a=b\r\n\r\n",
         "GET / HTTP/1.1\r\nX-Note: Authorization: Basic xyz\r\nX-Cookie: Cookie: a=b\r\n\r\n"},
        {"names that only begin like a credential field stay",
         "GET / HTTP/1.1\r\nAuthorization-Hint: basic\r\nCookies: 1\r\nSet-Cookie: a=b\r\n\r\n",
         "GET / HTTP/1.1\r\nAuthorization-Hint: basic\r\nCookies: 1\r\nSet-Cookie: a=b\r\n\r\n"},
        {"an empty credential is masked too", "GET / HTTP/1.1\r\nAuthorization: \r\n\r\n",
         "GET / HTTP/1.1\r\nAuthorization: *\r\n\r\n"},
        {"a colon in the request line changes nothing", "GET /a:b HTTP/1.1\r\nCookie: c=1\r\n\r\n",
         "GET /a:b HTTP/1.1\r\nCookie: *\r\n\r\n"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(weft::maskDump(c.dump), c.expected) << c.name;
}

TEST(MaskDump, DumpOfARequestWithCredentials) {
    // Runs both steps in sequence, so it fails if the dump's line format and the form maskDump
    // looks for drift apart. The fields are given unsorted: the dump brings the two Authorization
    // lines together, puts Content-Length next and Cookie last, and masking keeps that order.
    weft::Request r = request("POST", "/login", "localhost:8080",
                              {{"Cookie", "sid=1"},
                               {"Authorization", "Basic YWxpY2U6c2VjcmV0"},
                               {"Content-Length", "40"},
                               {"Authorization", "Bearer x"}});
    EXPECT_EQ(weft::maskDump(weft::requestDump(r)),
              "POST /login HTTP/1.1\r\nHost: localhost:8080\r\nAuthorization: *\r\nAuthorization: *\r\n"
              "Content-Length: 40\r\nCookie: *\r\n\r\n");
}

std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
    // Value-initialised, so the weekday, the day of the year and the daylight flag stay zero and
    // are not worked out from the date. A format that used them would print wrong values.
    std::tm t{};
    // std::tm counts years from 1900 and months from zero: 2024 and 3 are stored as 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(RecoveryReport, BytesInEachMode) {
    const std::tm stamp = localTime(2024, 3, 5, 7, 8, 9);
    // One second later than `stamp`, so swapped arguments show: :09 belongs before [Recovery] and
    // :10 after it. The single digits in both also check the zero padding.
    const std::tm messageTime = localTime(2024, 3, 5, 7, 8, 10);
    // The dump already ends in an empty line of its own, and the report adds one more newline,
    // hence the \r\n\r\n\n in the expected text.
    const std::string dump = "GET /getTasks HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";
    // Ends with a newline, so the colour reset follows at the start of a line without the report
    // adding anything. The error text has no newline, and there the report supplies it.
    const std::string listing = "/src/main.cpp:98 (0x55d1c0)\n\tcheckErr: throw x;\n";
    const std::string error = "no such table: activities";

    // The colour opens after two newlines and is reset after the listing, so whatever the terminal
    // shows next is not left red.
    EXPECT_EQ(weft::recoveryReport(true, stamp, messageTime, dump, error, listing),
              "\n\n\x1b[31m2024/03/05 07:08:09 [Recovery] 2024/03/05 - 07:08:10 panic recovered:\n"
              "GET /getTasks HTTP/1.1\r\nHost: localhost:8080\r\n\r\n\n"
              "no such table: activities\n"
              "/src/main.cpp:98 (0x55d1c0)\n\tcheckErr: throw x;\n"
              "\x1b[0m\n");
    // Without debug mode the dump is left out, even when one is passed.
    EXPECT_EQ(weft::recoveryReport(false, stamp, messageTime, dump, error, listing),
              "\n\n\x1b[31m2024/03/05 07:08:09 [Recovery] 2024/03/05 - 07:08:10 panic recovered:\n"
              "no such table: activities\n"
              "/src/main.cpp:98 (0x55d1c0)\n\tcheckErr: throw x;\n"
              "\x1b[0m\n");
}

TEST(RecoveryReport, EmptyListingAndTwoDigitFields) {
    const std::tm t = localTime(1999, 12, 31, 23, 59, 58);
    // With an empty listing the reset comes straight after the error's newline, with no blank line
    // for the missing part. The two-digit fields must get no extra padding.
    EXPECT_EQ(weft::recoveryReport(false, t, t, "", "e", ""),
              "\n\n\x1b[31m1999/12/31 23:59:58 [Recovery] 1999/12/31 - 23:59:58 panic recovered:\ne\n\x1b[0m\n");
}

}  // namespace
