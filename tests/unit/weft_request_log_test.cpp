// The request log's pieces: the latency's text, the client address from the
// peer and the forwarding headers, and whole records byte for byte, with and
// without colours; and the colour decision on a real terminal, pipe and file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "weft/request_log_format.h"

namespace {

// Typed as int64_t so that the products in the tables are 64-bit: 90'061 * kSecond is about 9 *
// 10^13, far beyond a 32-bit int.
constexpr int64_t kSecond = 1'000'000'000;

TEST(WeftLatencyText, Forms) {
    // Below one second the largest fitting unit is used, with trailing zeros of the fraction
    // dropped: 1'234'500 gives 1.2345ms. From a minute on, the smaller units stay even when zero,
    // as in 1m0s and 1h0m0s. Hours do not turn into days: 90'061 is 25 * 3600 + 60 + 1, so
    // 25h1m1s. The minimum's magnitude is one more than the maximum's, hence the final 808 against
    // 807, and it cannot be negated within int64_t.
    const struct {
        int64_t ns;
        const char* want;
    } cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {875, "875ns"},
        {999, "999ns"},
        {1'000, "1\u00b5s"},
        {1'500, "1.5\u00b5s"},
        {1'001, "1.001\u00b5s"},
        {999'999, "999.999\u00b5s"},
        {1'000'000, "1ms"},
        {2'000'000, "2ms"},
        {1'234'500, "1.2345ms"},
        {1'234'567, "1.234567ms"},
        {1'000'001, "1.000001ms"},
        {999'999'999, "999.999999ms"},
        {kSecond, "1s"},
        {kSecond + 1, "1.000000001s"},
        {59'900'000'000, "59.9s"},
        {60 * kSecond, "1m0s"},
        {61 * kSecond, "1m1s"},
        {3600 * kSecond, "1h0m0s"},
        {3601 * kSecond, "1h0m1s"},
        {3661 * kSecond + 500'000'000, "1h1m1.5s"},
        {90'061 * kSecond, "25h1m1s"},
        {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
        {-1'500, "-1.5\u00b5s"},
        {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(weft::latencyText(c.ns), c.want);
    }
}

TEST(WeftLatencyText, CutPastOneMinute) {
    // The fraction is cut off and not rounded: 61.75 s becomes 61 s. The limit is strict, with
    // 59'999'999'999 untouched and one nanosecond past a minute dropped.
    const struct {
        int64_t ns;
        int64_t want;
    } cases[] = {
        {0, 0},
        {1'234'567, 1'234'567},
        {59'999'999'999, 59'999'999'999},
        {60 * kSecond, 60 * kSecond},  // exactly 60 s stays exact
        {60 * kSecond + 1, 60 * kSecond},
        {61'750'000'000, 61 * kSecond},
        {3600 * kSecond + 999'999'999, 3600 * kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(weft::cutLatency(c.ns), c.want);
    }
    // Cutting comes before formatting; without it the same latency would keep its fraction and
    // read 1m1.75s.
    EXPECT_EQ(weft::latencyText(weft::cutLatency(61'750'000'000)), "1m1s");
}

weft::TrustedRanges trusted(const char* setting) {
    std::string error;
    // A setting that does not parse fails the calling test with the parser's message, and the test
    // then goes on with default ranges, so no empty result is dereferenced.
    auto r = weft::TrustedRanges::parse(setting, error);
    EXPECT_TRUE(r) << error;
    return r.value_or(weft::TrustedRanges{});
}

// Takes its own copy of the list, so moving the strings out leaves the case table intact. Order
// and repeated names are kept, which the "first occurrence only" cases depend on.
weft::Request withHeaders(std::vector<std::pair<std::string, std::string>> fields) {
    weft::Request req;
    for (auto& [name, value] : fields) req.headers.push_back({std::move(name), std::move(value)});
    return req;
}

struct AddressCase {
    const char* name;
    const char* peer;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* want;
};

void checkAddresses(const weft::TrustedRanges& ranges, const std::vector<AddressCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(weft::clientAddress(c.peer, withHeaders(c.headers), ranges), c.want);
    }
}

TEST(WeftClientAddress, WithoutTrustedRangesThePeerIsTheClient) {
    const std::vector<AddressCase> cases = {
        {"no header", "127.0.0.1:50312", {}, "127.0.0.1"},
        {"forwarded for", "127.0.0.1:50312", {{"X-Forwarded-For", "203.0.113.7"}}, "127.0.0.1"},
        {"real ip", "127.0.0.1:50312", {{"X-Real-IP", "203.0.113.7"}}, "127.0.0.1"},
        {"IPv6 peer", "[::1]:50312", {}, "::1"},
        {"IPv6 peer in standard form", "[2001:DB8:0:0::1]:80", {}, "2001:db8::1"},
        {"IPv4-mapped peer", "[::ffff:127.0.0.1]:80", {}, "127.0.0.1"},
        {"blanks around the peer", " 127.0.0.1:80\t", {}, "127.0.0.1"},
        {"no port", "127.0.0.1", {}, ""},
        {"empty", "", {}, ""},
        {"IPv6 without brackets", "::1:80", {}, ""},
        {"brackets without port", "[::1]", {}, ""},
        {"two ports", "[::1]:80:81", {}, ""},
        {"zone", "[fe80::1%eth0]:80", {}, ""},
        {"name", "localhost:80", {}, ""},
        {"IPv4 in brackets is still an address", "[10.0.0.1]:80", {}, "10.0.0.1"},
    };
    checkAddresses(trusted(""), cases);
}

TEST(WeftClientAddress, FromATrustedPeerTheHeadersAreWalked) {
    const char* peer = "10.0.0.2:41000";
    const std::vector<AddressCase> cases = {
        {"trusted last item passed over", peer, {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}, "203.0.113.7"},
        {"last untrusted item wins", peer, {{"X-Forwarded-For", "198.51.100.1,203.0.113.7"}}, "203.0.113.7"},
        {"first item even when trusted", peer, {{"X-Forwarded-For", "10.0.0.5"}}, "10.0.0.5"},
        {"first of trusted items", peer, {{"X-Forwarded-For", "10.0.0.5, 10.0.0.6"}}, "10.0.0.5"},
        {"items trimmed", peer, {{"X-Forwarded-For", "\t203.0.113.7 ,  10.0.0.1 "}}, "203.0.113.7"},
        {"written as received", peer, {{"X-Forwarded-For", "::FFFF:1.2.3.4"}}, "::FFFF:1.2.3.4"},
        {"IPv6 as received", peer, {{"X-Forwarded-For", "2001:DB8:0::1"}}, "2001:DB8:0::1"},
        {"IPv4-mapped trusted item passed over",
         peer,
         {{"X-Forwarded-For", "203.0.113.7,::ffff:10.0.0.1"}},
         "203.0.113.7"},
        {"word makes the header absent", peer, {{"X-Forwarded-For", "local,10.0.0.1"}}, "10.0.0.2"},
        {"then real ip is consulted",
         peer,
         {{"X-Forwarded-For", "local,10.0.0.1"}, {"X-Real-IP", "192.0.2.1"}},
         "192.0.2.1"},
        {"address with port", peer, {{"X-Forwarded-For", "1.2.3.4:80"}}, "10.0.0.2"},
        {"leading zero", peer, {{"X-Forwarded-For", "01.2.3.4"}}, "10.0.0.2"},
        {"empty item after trailing comma", peer, {{"X-Forwarded-For", "1.2.3.4,"}}, "10.0.0.2"},
        {"bad item stops the walk", peer, {{"X-Forwarded-For", "203.0.113.7, x, 10.0.0.1"}}, "10.0.0.2"},
        {"empty value counts as absent", peer, {{"X-Forwarded-For", ""}, {"X-Real-IP", "192.0.2.1"}}, "192.0.2.1"},
        {"real ip alone", peer, {{"X-Real-IP", "192.0.2.1"}}, "192.0.2.1"},
        {"real ip walked the same way", peer, {{"X-Real-IP", "192.0.2.1, 10.0.0.3"}}, "192.0.2.1"},
        {"forwarded for before real ip",
         peer,
         {{"X-Real-IP", "192.0.2.1"}, {"X-Forwarded-For", "203.0.113.7"}},
         "203.0.113.7"},
        {"first occurrence only",
         peer,
         {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-For", "198.51.100.1"}},
         "203.0.113.7"},
        {"first occurrence only, even when bad",
         peer,
         {{"X-Forwarded-For", "nobody"}, {"X-Forwarded-For", "198.51.100.1"}},
         "10.0.0.2"},
        {"name in lower case", peer, {{"x-forwarded-for", "203.0.113.7"}}, "203.0.113.7"},
        {"other headers are not consulted",
         peer,
         {{"Forwarded", "for=203.0.113.7"}, {"X-Client-IP", "203.0.113.7"}, {"True-Client-IP", "203.0.113.7"}},
         "10.0.0.2"},
        {"no header gives the peer", peer, {}, "10.0.0.2"},
        {"untrusted peer", "192.0.2.9:41000", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}, "192.0.2.9"},
        {"trusted peer in mapped form, standard text", "[::ffff:10.0.0.2]:41000", {}, "10.0.0.2"},
    };
    checkAddresses(trusted("10.0.0.0/8"), cases);
}

TEST(WeftClientAddress, TrustedIPv6Peer) {
    const std::vector<AddressCase> cases = {
        {"header believed", "[::1]:5000", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
        {"IPv4 peer not trusted by an IPv6 range", "127.0.0.1:5000", {{"X-Forwarded-For", "203.0.113.7"}}, "127.0.0.1"},
    };
    checkAddresses(trusted("::1/128"), cases);
}

std::tm march5() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // Months count from zero, so 2 is March. The one-digit month, day, minute and second make the
    // zero padding visible.
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    return t;
}

// n spaces, so that the expected records show their column counts.
std::string sp(size_t n) { return std::string(n, ' '); }

TEST(WeftRecord, LoginAnsweredWithoutColour) {
    // Latency is right-aligned in thirteen columns and the client in fifteen, each after one
    // space: 6 + 8 characters of 1.2345ms make 14, and 7 + 9 of the address make 16. The method is
    // left-aligned in seven and followed by two spaces, so POST has five behind it.
    EXPECT_EQ(weft::formatRecord(march5(), 200, 1'234'500, "127.0.0.1", "POST", "/login", {}, false),
              "[WEFT] 2024/03/05 - 14:07:09 | 200 |" + sp(6) + "1.2345ms |" + sp(7) + "127.0.0.1 | POST" + sp(5) +
                  "\"/login\"\n");
}

TEST(WeftRecord, LoginAnsweredWithColour) {
    // The same columns as without colour, since the escape sequences take no width. The status and
    // the method carry their neighbouring spaces inside the colour, and the reset stands before
    // the last separator: four spaces, reset, one space.
    EXPECT_EQ(weft::formatRecord(march5(), 200, 1'234'500, "127.0.0.1", "POST", "/login", {}, true),
              "[WEFT] 2024/03/05 - 14:07:09 |\x1b[97;42m 200 \x1b[0m|" + sp(6) + "1.2345ms |" + sp(7) +
                  "127.0.0.1 |\x1b[97;46m POST" + sp(4) + "\x1b[0m \"/login\"\n");
}

TEST(WeftRecord, ColumnsCountCharactersAndLongValuesStayWhole) {
    std::tm t{};
    t.tm_year = 1999 - 1900;
    t.tm_mday = 1;
    const std::vector<std::string> errors = {"write tcp 127.0.0.1:8080: broken pipe", "second\tone"};
    // µ is two bytes but one column: 1.5µs takes five of the thirteen.
    EXPECT_EQ(weft::formatRecord(t, 404, 1'500, "::1", "GET", "/a\nb\xff", errors, false),
              "[WEFT] 1999/01/01 - 00:00:00 | 404 |" + sp(9) + "1.5\u00b5s |" + sp(13) + "::1 | GET" + sp(6) +
                  "\"/a\\nb\\xff\"\n"
                  "Error #01: write tcp 127.0.0.1:8080: broken pipe\n"
                  "Error #02: second\tone\n");
    // A client and a method longer than their columns push the rest right.
    EXPECT_EQ(weft::formatRecord(t, 500, 0, "2001:db8:1234:5678::1", "PROPFIND", "", {}, true),
              "[WEFT] 1999/01/01 - 00:00:00 |\x1b[97;41m 500 \x1b[0m|" + sp(12) +
                  "0s | 2001:db8:1234:5678::1 |\x1b[0m PROPFIND \x1b[0m \"\"\n");
    // An empty client is fifteen spaces.
    EXPECT_EQ(
        weft::formatRecord(t, 7, 90'061 * kSecond, "", "DELETE", "/x?a=%20b", {}, false),
        "[WEFT] 1999/01/01 - 00:00:00 |   7 |" + sp(7) + "25h1m1s |" + sp(17) + "| DELETE" + sp(3) + "\"/x?a=%20b\"\n");
}

TEST(WeftRecord, ErrorNumbersGrowPastTwoDigits) {
    std::vector<std::string> errors;
    // Counts from one, so that eN belongs to Error #0N and a shifted number would show. One
    // hundred entries reach the point where two digits no longer suffice: the width is a minimum,
    // and #100 is not cut.
    for (int k = 1; k <= 100; ++k) errors.push_back("e" + std::to_string(k));
    std::string record = weft::formatRecord(march5(), 200, 1, "", "GET", "/", errors, false);
    // The searched text begins in the quoted path, so the first error must follow the record's
    // line directly.
    EXPECT_NE(record.find("\"/\"\nError #01: e1\nError #02: e2\n"), std::string::npos);
    EXPECT_NE(record.find("\nError #09: e9\nError #10: e10\n"), std::string::npos);
    EXPECT_NE(record.find("\nError #99: e99\nError #100: e100\n"), std::string::npos);
    // Together with the next check, this shows that the record ends in exactly one newline and
    // holds no empty line.
    EXPECT_EQ(record.back(), '\n');
    EXPECT_EQ(record.find("\n\n"), std::string::npos);
}

TEST(WeftRecord, Colours) {
    const struct {
        int status;
        const char* want;
    } statuses[] = {
        {200, "\x1b[97;42m"}, {299, "\x1b[97;42m"}, {300, "\x1b[90;47m"}, {399, "\x1b[90;47m"},
        {400, "\x1b[90;43m"}, {404, "\x1b[90;43m"}, {405, "\x1b[90;43m"}, {499, "\x1b[90;43m"},
        {500, "\x1b[97;41m"}, {199, "\x1b[97;41m"}, {0, "\x1b[97;41m"},   {-1, "\x1b[97;41m"},
    };
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.status);
        EXPECT_STREQ(weft::statusColour(c.status), c.want);
    }
    const struct {
        const char* method;
        const char* want;
    } methods[] = {
        {"GET", "\x1b[97;44m"},   {"POST", "\x1b[97;46m"}, {"PUT", "\x1b[90;43m"},     {"DELETE", "\x1b[97;41m"},
        {"PATCH", "\x1b[97;42m"}, {"HEAD", "\x1b[97;45m"}, {"OPTIONS", "\x1b[90;47m"}, {"get", "\x1b[0m"},
        {"PROPFIND", "\x1b[0m"},  {"", "\x1b[0m"},
    };
    for (const auto& c : methods) {
        SCOPED_TRACE(c.method);
        EXPECT_STREQ(weft::methodColour(c.method), c.want);
    }
}

// Puts `fd` in place of standard output, and TERM as given (nullptr: unset),
// for the life of the object.
class StdoutAs {
public:
    StdoutAs(int fd, const char* term) {
        // Must come before the swap: text still buffered for the real output would otherwise be
        // written to the test's terminal, pipe or file later.
        std::fflush(stdout);
        // Keeps the original output open under another number. The dup2 or close below releases
        // descriptor 1, and without this copy there would be nothing to put back.
        saved_ = dup(STDOUT_FILENO);
        if (fd >= 0) {
            // Makes a second descriptor for the same target, so the caller keeps ownership of `fd`
            // and still has to close it.
            dup2(fd, STDOUT_FILENO);
        } else {
            // A negative `fd` asks for no standard output at all. Number 1 is free until the
            // destructor runs, so a file opened in between could receive it and would be closed by
            // the restoring dup2.
            close(STDOUT_FILENO);
        }
        // Copied before the environment changes, because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* t = std::getenv("TERM")) savedTerm_ = t;
        if (term) {
            setenv("TERM", term, 1);
        } else {
            unsetenv("TERM");
        }
    }
    ~StdoutAs() {
        // Works whether descriptor 1 is open or closed at this point: dup2 replaces an open one
        // and fills a free one. The saved copy can be closed after that, not before.
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        if (savedTerm_) {
            setenv("TERM", savedTerm_->c_str(), 1);
        } else {
            unsetenv("TERM");
        }
    }
    // A copy would restore and close `saved_` a second time.
    StdoutAs(const StdoutAs&) = delete;
    StdoutAs& operator=(const StdoutAs&) = delete;

private:
    int saved_;
    // Empty means TERM was unset, which differs from set to an empty text; the destructor needs to
    // know which of the two to restore.
    std::optional<std::string> savedTerm_;
};

// Closes its descriptor at the end of the scope. A negative value means nothing is held, so the
// result of a failed open can be wrapped first and checked afterwards, as the tests below do.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    // With two owners of one number, the second close could hit an unrelated file that has been
    // given that number since.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

TEST(WeftDecideColour, TerminalAndTerm) {
    Fd master(posix_openpt(O_RDWR | O_NOCTTY));
    if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    Fd terminal(open(ptsname(master.get()), O_RDWR | O_NOCTTY));
    ASSERT_GE(terminal.get(), 0);
    const struct {
        const char* term;
        bool want;
    } cases[] = {{nullptr, true}, {"", true},      {"xterm-256color", true},
                 {"DUMB", true},  {"dumb ", true}, {"dumb", false}};
    for (const auto& c : cases) {
        bool got;
        {
            StdoutAs swap(terminal.get(), c.term);
            got = weft::decideColour();
        }
        EXPECT_EQ(got, c.want) << "TERM=" << (c.term ? c.term : "(unset)");
    }
}

TEST(WeftDecideColour, NoTerminalNoColour) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Both ends get an owner at once, so a failing assertion further down, which returns from the
    // test, still closes them.
    Fd readEnd(ends[0]), writeEnd(ends[1]);
    // A writable array, because mkstemp replaces the six X characters in place, and unlink then
    // needs the resulting name.
    char path[] = "/tmp/weft-colour-XXXXXX";
    Fd file(mkstemp(path));
    ASSERT_GE(file.get(), 0);
    // The name goes away at once while the open descriptor keeps the file usable, so nothing stays
    // in /tmp even if the test stops early.
    unlink(path);
    const struct {
        const char* name;
        int fd;
    } cases[] = {{"pipe", writeEnd.get()}, {"file", file.get()}, {"closed", -1}};
    for (const auto& c : cases) {
        bool got;
        {
            // TERM is unset, which gave colour on the terminal in the test above. The false result
            // therefore comes from the descriptor alone. The -1 of the last row selects the closed
            // output.
            StdoutAs swap(c.fd, nullptr);
            got = weft::decideColour();
        }
        EXPECT_FALSE(got) << c.name;
    }
}

}  // namespace
