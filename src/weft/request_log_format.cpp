/*
 * Turns the figures of one finished request into a log record and works out which client sent it.
 * formatRecord builds the text from left to right, taking the duration from latencyText and the
 * escape sequences from statusColour and methodColour. clientAddress splits and parses the peer
 * first, and turns to the forwarding headers only when that address is in the trusted ranges. No
 * state is kept between calls; decideColour alone looks at the process's surroundings.
 */
#include "weft/request_log_format.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "text/quote.h"
#include "text/space.h"
#include "text/utf8.h"
#include "weft/log_time.h"

namespace weft {
namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr int64_t kSecond = 1'000'000'000;

// "whole[.fraction]" of v / 10^digits, trailing zeros of the fraction dropped.
std::string decimal(uint64_t v, int digits) {
    uint64_t scale = 1;
    for (int k = 0; k < digits; ++k) scale *= 10;
    std::string out = std::to_string(v / scale);
    uint64_t fraction = v % scale;
    if (fraction == 0) return out;
    // Digits are filled in from the last one backwards, so leading zeros survive: v = 1050 with 3
    // digits leaves the fraction 50, which becomes "050", then "05", and the result is "1.05".
    std::string f(static_cast<size_t>(digits), '0');
    for (int k = digits - 1; k >= 0; --k, fraction /= 10)
        f[static_cast<size_t>(k)] = static_cast<char>('0' + fraction % 10);
    f.erase(f.find_last_not_of('0') + 1);
    return out + "." + f;
}

// The host of "host:port" or "[host]:port"; nullopt when the text does not
// split so. The port is not looked at beyond holding no ":" or bracket.
std::optional<std::string_view> splitHost(std::string_view hostPort) {
    // The last colon is the one before the port: "[::1]:5678" splits into "[::1]" and "5678". An
    // IPv6 host without brackets still holds colons after the split and is refused below.
    size_t colon = hostPort.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = hostPort.substr(0, colon);
    std::string_view port = hostPort.substr(colon + 1);
    if (port.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        return host;
    }
    if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
    return host;
}

// The client that a forwarding header names, walked from its last item to its
// first: nullopt when the header is absent or empty, or an item is no address.
std::optional<std::string> fromHeader(const Request& req, std::string_view name, const TrustedRanges& trusted) {
    const std::string* value = req.header(name);
    if (value == nullptr || value->empty()) return std::nullopt;
    std::string_view rest = *value;
    while (true) {
        size_t comma = rest.rfind(',');
        std::string_view item = text::trimSpace(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
        std::optional<IPAddr> ip = parseIP(item);
        if (!ip) return std::nullopt;
        // The first item is the client whatever it is: nothing before it could be.
        if (comma == std::string_view::npos || !trusted.contains(*ip)) return std::string(item);
        rest = rest.substr(0, comma);
    }
}

// `s` right-aligned in `width` columns.
void appendRight(std::string& out, std::string_view s, size_t width) {
    size_t n = text::characterCount(s);
    if (n < width) out.append(width - n, ' ');
    out.append(s);
}

// `s` left-aligned in `width` columns.
void appendLeft(std::string& out, std::string_view s, size_t width) {
    out.append(s);
    size_t n = text::characterCount(s);
    if (n < width) out.append(width - n, ' ');
}

}  // namespace

std::string latencyText(int64_t ns) {
    if (ns == 0) return "0s";
    std::string out;
    // Unsigned arithmetic keeps the magnitude of the most negative value.
    uint64_t n = static_cast<uint64_t>(ns);
    if (ns < 0) {
        out = "-";
        n = 0 - n;
    }
    if (n < 1'000) return out + std::to_string(n) + "ns";
    if (n < 1'000'000) return out + decimal(n, 3) + "\xc2\xb5s";
    if (n < 1'000'000'000) return out + decimal(n, 6) + "ms";
    const uint64_t seconds = n / kSecond;
    const uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Minutes are written even when zero once there are hours, so 3600 s gives "1h0m0s" and not
    // "1h0s".
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    // The seconds left over and the nanoseconds are joined into one number for decimal(): 61.5 s
    // leaves 1 * 10^9 + 500000000, printed as "1.5" after "1m".
    return out + decimal(seconds % 60 * kSecond + n % kSecond, 9) + "s";
}

// 61700000000 becomes 61000000000, shown as "1m1s"; exactly 60 s and negative values pass
// unchanged.
int64_t cutLatency(int64_t ns) { return ns > 60 * kSecond ? ns - ns % kSecond : ns; }

std::string clientAddress(std::string_view peer, const Request& req, const TrustedRanges& trusted) {
    std::optional<std::string_view> host = splitHost(text::trimSpace(peer));
    if (!host) return "";
    std::optional<IPAddr> ip = parseIP(*host);
    if (!ip) return "";
    // This test must come before the headers are read: any sender can write them, so they count
    // only when a trusted peer passed them on.
    if (!trusted.contains(*ip)) return formatIP(*ip);
    if (auto client = fromHeader(req, "X-Forwarded-For", trusted)) return *client;
    // Reached when X-Forwarded-For is absent or empty, or when the walk met an item that is no
    // address.
    if (auto client = fromHeader(req, "X-Real-IP", trusted)) return *client;
    return formatIP(*ip);
}

const char* statusColour(int status) {
    if (status >= 200 && status < 300) return "\x1b[97;42m";
    if (status >= 300 && status < 400) return "\x1b[90;47m";
    if (status >= 400 && status < 500) return "\x1b[90;43m";
    // Everything outside 200 to 499 ends here, so a 101 is coloured like a 500.
    return "\x1b[97;41m";
}

// The comparison is exact in letter case: "get" has no colour of its own.
const char* methodColour(std::string_view method) {
    if (method == "GET") return "\x1b[97;44m";
    if (method == "POST") return "\x1b[97;46m";
    if (method == "PUT") return "\x1b[90;43m";
    if (method == "DELETE") return "\x1b[97;41m";
    if (method == "PATCH") return "\x1b[97;42m";
    if (method == "HEAD") return "\x1b[97;45m";
    if (method == "OPTIONS") return "\x1b[90;47m";
    return kReset;
}

// The latency is printed as given, so a caller that wants long ones in whole seconds applies
// cutLatency first.
std::string formatRecord(const std::tm& stamp, int status, int64_t latencyNs, std::string_view client,
                         std::string_view method, std::string_view pathWithQuery,
                         std::span<const std::string> privateErrors, bool colour) {
    // With colour off, empty strings stand in for the sequences and the layout stays the same:
    // status 200 gives " | 200 | ".
    const char* reset = colour ? kReset : "";
    std::string out = "[WEFT] ";
    appendLogTime(out, stamp, " - ");
    char statusBlock[64];
    int n = std::snprintf(statusBlock, sizeof statusBlock, " |%s %3d %s| ", colour ? statusColour(status) : "", status,
                          reset);
    // snprintf returns the length it wanted to write, which can exceed the buffer; the minimum
    // keeps the append inside it and leaves out the closing NUL.
    if (n > 0) out.append(statusBlock, std::min(static_cast<size_t>(n), sizeof statusBlock - 1));
    appendRight(out, latencyText(latencyNs), 13);
    out += " | ";
    appendRight(out, client, 15);
    out += " |";
    out += colour ? methodColour(method) : "";
    out += ' ';
    appendLeft(out, method, 7);
    out += ' ';
    out += reset;
    out += ' ';
    out += text::quote(pathWithQuery);
    out += '\n';
    for (size_t k = 0; k < privateErrors.size(); ++k) {
        char number[32];
        // Numbers count from 1 with at least two digits: "#01", and "#100" in full.
        std::snprintf(number, sizeof number, "Error #%02zu: ", k + 1);
        out += number;
        out += privateErrors[k];
        out += '\n';
    }
    return out;
}

bool decideColour() {
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    termios attributes;
    // tcgetattr fails when standard output is a pipe or a regular file, so redirected logs stay
    // plain. An unset TERM does not turn colour off.
    return tcgetattr(STDOUT_FILENO, &attributes) == 0;
}

}  // namespace weft
