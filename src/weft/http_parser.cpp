// Reading a request head happens in two passes over the bytes:
//
// 1. Find where the head ends (the first empty line after the request line)
//    within the first kMaxHeadBytes bytes. This is a memchr scan with no
//    allocation, so a head that arrives in many small pieces costs little
//    per attempt; nothing is parsed until the whole head is there.
// 2. Read the request line and each field line in order; the first line that
//    is malformed decides the answer. Checks that need every field (Host,
//    Transfer-Encoding, Content-Length) come after the last line.
#include "weft/http_parser.h"

#include <array>
#include <cstring>
#include <optional>

#include "text/ascii.h"
#include "weft/url_path.h"

namespace weft {
namespace {

constexpr std::array<bool, 256> byteTable(std::string_view extra, bool alnum) {
    std::array<bool, 256> t{};
    for (size_t c = 0; c < t.size(); ++c) t[c] = alnum && text::isAsciiAlnum(static_cast<char>(c));
    for (char c : extra) t[static_cast<unsigned char>(c)] = true;
    return t;
}

constexpr auto kTokenByte = byteTable("!#$%&'*+-.^_`|~", true);
constexpr auto kHostByte = byteTable("!$%&'()*+,-.:;=[]_~", true);

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!kTokenByte[static_cast<unsigned char>(c)]) return false;
    return true;
}

bool isValidHost(std::string_view s) {
    for (char c : s)
        if (!kHostByte[static_cast<unsigned char>(c)]) return false;
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Calls f on each comma-separated element of a field value, blanks trimmed.
template <class F>
void forEachListElement(std::string_view value, F f) {
    for (;;) {
        size_t comma = value.find(',');
        f(trimBlanks(value.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

std::string canonicalName(std::string_view name) {
    std::string out(name);
    bool up = true;
    for (char& c : out) {
        c = up ? text::asciiUpper(c) : text::asciiLower(c);
        up = c == '-';
    }
    return out;
}

// Strict decimal Content-Length value within 0..2^63-1.
bool parseLength(std::string_view s, unsigned long long& value) {
    if (s.empty()) return false;
    constexpr unsigned long long kMax = 9223372036854775807ull;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        unsigned d = static_cast<unsigned>(c - '0');
        if (v > (kMax - d) / 10) return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

// Where the head ends, as a byte count from the start of buf, or 0 when buf
// does not hold its end yet. `start` receives where the request line begins,
// after any empty lines that precede it. The first `searched` bytes are
// known to hold no end: only an end that reaches past them can be there.
size_t findHeadEnd(std::string_view buf, size_t& start, size_t searched) {
    const size_t n = buf.size();
    size_t i = 0;
    for (;;) {
        if (i < n && buf[i] == '\n') ++i;
        else if (i + 1 < n && buf[i] == '\r' && buf[i + 1] == '\n') i += 2;
        else break;
    }
    start = i;
    // An end is "\n\n" or "\n\r\n": it can begin up to two bytes before
    // the bytes not searched yet.
    if (searched > i + 2) i = searched - 2;
    while (i < n) {
        const char* lf = static_cast<const char*>(std::memchr(buf.data() + i, '\n', n - i));
        if (!lf) return 0;
        size_t j = static_cast<size_t>(lf - buf.data());
        if (j + 1 < n && buf[j + 1] == '\n') return j + 2;
        if (j + 2 < n && buf[j + 1] == '\r' && buf[j + 2] == '\n') return j + 3;
        i = j + 1;
    }
    return 0;
}

// Takes the next line off `rest` (the line end and one CR before it removed).
std::string_view nextLine(std::string_view& rest) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Splits a path-and-query at its first "?" into the decoded path and the raw query.
bool readPathAndQuery(std::string_view s, Request& r) {
    size_t q = s.find('?');
    if (q != std::string_view::npos) {
        r.hasQuery = true;
        r.rawQuery.assign(s.substr(q + 1));
        s = s.substr(0, q);
    }
    std::optional<std::string> path = decodePath(s.empty() ? std::string_view("/") : s);
    if (!path) return false;
    r.path = std::move(*path);
    return true;
}

// What the request target yields: the path, the query and, from an absolute
// or authority form, the host. `authority` is set when the target names one.
Canned readTarget(std::string_view target, Request& r, std::string_view& authority) {
    if (target.empty()) return Canned::BadRequest;
    for (char c : target)
        if (text::isAsciiControl(c) || c == ' ') return Canned::BadRequest;
    r.target.assign(target);
    if (target == "*") {
        r.path = "*";
        return Canned::None;
    }
    if (target[0] == '/') return readPathAndQuery(target, r) ? Canned::None : Canned::BadRequest;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!text::startsWithIgnoringAsciiCase(target, scheme)) continue;
        std::string_view rest = target.substr(scheme.size());
        size_t end = rest.find_first_of("/?");
        authority = rest.substr(0, end);
        rest.remove_prefix(authority.size());
        return readPathAndQuery(rest, r) ? Canned::None : Canned::BadRequest;
    }
    if (r.method == "CONNECT") {
        authority = target;
        return Canned::None;
    }
    return Canned::BadRequest;
}

// "HTTP/D.D" with one digit each.
bool readVersion(std::string_view v, int& major, int& minor) {
    if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.') return false;
    if (v[5] < '0' || v[5] > '9' || v[7] < '0' || v[7] > '9') return false;
    major = v[5] - '0';
    minor = v[7] - '0';
    return true;
}

HeadResult failed(Canned c) { return {HeadResult::Failed, 0, c}; }

}  // namespace

HeadResult parseRequestHead(std::string_view buf, Request& out, size_t searched) {
    size_t start = 0;
    const size_t end = findHeadEnd(buf.substr(0, kMaxHeadBytes), start, searched);
    if (end == 0) {
        if (buf.size() >= kMaxHeadBytes) return failed(Canned::HeaderTooLarge);
        return {HeadResult::Incomplete, 0, Canned::None};
    }
    out.clear();
    std::string_view rest = buf.substr(start, end - start);

    // Request line: method SP target SP version.
    std::string_view line = nextLine(rest);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp1 == sp2) return failed(Canned::BadRequest);
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (!isToken(method) || !readVersion(line.substr(sp2 + 1), out.major, out.minor)) return failed(Canned::BadRequest);
    out.method.assign(method);
    // The opening of an HTTP/2 connection in clear text is routed like any
    // request (and so gets the not-found answer); any other version but 1.x is refused.
    const bool preface = method == "PRI" && target == "*" && out.major == 2 && out.minor == 0;
    if (out.major != 1 && !preface) return failed(Canned::UnsupportedVersion);
    std::string_view authority;
    if (Canned c = readTarget(target, out, authority); c != Canned::None) return failed(c);
    const bool http11 = out.major == 1 && out.minor >= 1;

    // Field lines. What the checks after the last line need is noted as the
    // lines go by; the views point into buf.
    int hostFields = 0, teFields = 0;
    std::string_view hostValue, teValue;
    bool haveLength = false, lengthBad = false;
    unsigned long long length = 0;
    bool connClose = false, connKeepAlive = false;
    bool expectPresent = false, expectContinue = false;
    for (line = nextLine(rest); !line.empty(); line = nextLine(rest)) {
        if (line[0] == ' ' || line[0] == '\t') return failed(Canned::BadRequest);  // obsolete line folding
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return failed(Canned::BadRequest);
        std::string_view name = line.substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos) return failed(Canned::InvalidHeaderName);
        if (!isToken(name)) return failed(Canned::BadRequest);
        std::string_view value = trimBlanks(line.substr(colon + 1));
        for (char c : value)
            if (text::isAsciiControl(c) && c != '\t') return failed(Canned::InvalidHeaderValue);
        std::string canonical = canonicalName(name);
        if (canonical == "Host") {
            if (++hostFields == 1) hostValue = value;
            continue;
        }
        if (canonical == "Transfer-Encoding") {
            if (++teFields == 1) teValue = value;
            continue;
        }
        if (canonical == "Content-Length") {
            forEachListElement(value, [&](std::string_view element) {
                unsigned long long v = 0;
                if (!parseLength(element, v) || (haveLength && v != length)) lengthBad = true;
                haveLength = true;
                length = v;
            });
        } else if (canonical == "Connection") {
            forEachListElement(value, [&](std::string_view token) {
                if (text::equalsIgnoringAsciiCase(token, "close")) connClose = true;
                if (text::equalsIgnoringAsciiCase(token, "keep-alive")) connKeepAlive = true;
            });
        } else if (canonical == "Expect" && !value.empty()) {
            expectPresent = true;
            forEachListElement(value, [&](std::string_view token) {
                if (text::equalsIgnoringAsciiCase(token, "100-continue")) expectContinue = true;
            });
        }
        out.headers.push_back(HeaderField{std::move(canonical), std::string(value)});
    }

    if (preface) {
        if (!out.headers.empty() || hostFields || teFields) return failed(Canned::UnsupportedVersion);
        out.closeAfter = true;
        out.keepAlive = false;
        return {HeadResult::Complete, end, Canned::None};
    }

    if (hostFields > 1) return failed(Canned::BadRequest);
    if (hostFields == 1 && !isValidHost(hostValue)) return failed(Canned::MalformedHost);
    if (!authority.empty() && !isValidHost(authority)) return failed(Canned::MalformedHost);
    if (http11 && hostFields == 0 && out.method != "CONNECT") return failed(Canned::MissingHost);
    out.host.assign(authority.empty() ? hostValue : authority);

    // Transfer-Encoding means nothing to an HTTP/1.0 request: it is dropped,
    // and the body is framed by its length. A peer in between may have read
    // it otherwise, so nothing after this request is trusted: the connection
    // closes after the answer.
    if (!http11 && teFields > 0) out.closeAfter = true;
    if (http11 && teFields > 0) {
        if (teFields != 1 || !text::equalsIgnoringAsciiCase(teValue, "chunked")) return failed(Canned::UnsupportedTE);
        out.transferEncoding.emplace_back(teValue);
        out.framing = BodyFraming::Chunked;
    }
    if (lengthBad) return failed(Canned::BadRequest);
    if (out.framing == BodyFraming::Chunked) {
        // Both framings given: only the chunked coding delimits the body, and
        // the connection carries nothing after it, since a peer in between
        // may have framed it by the length.
        if (haveLength) out.closeAfter = true;
    } else if (haveLength && length > 0) {
        out.framing = BodyFraming::Length;
        out.contentLength = length;
    }

    out.keepAlive = http11 ? !connClose : connKeepAlive && !connClose;
    if (out.closeAfter) out.keepAlive = false;

    if (expectPresent) {
        if (expectContinue) out.expectContinue = http11 && out.framing != BodyFraming::None;
        else out.expectFailed = true;
    }
    return {HeadResult::Complete, end, Canned::None};
}

std::string cannedAnswer(Canned c) {
    // The first text is the status with its reason phrase; with a detail, the
    // body repeats the whole status line after "HTTP/1.1 ".
    std::string_view status, detail, body;
    switch (c) {
        case Canned::None: return "";
        case Canned::HeaderTooLarge: status = body = "431 Request Header Fields Too Large"; break;
        case Canned::UnsupportedTE:
            status = "501 Not Implemented";
            body = "Unsupported transfer encoding";
            break;
        case Canned::MissingHost:
            status = "400 Bad Request";
            detail = "missing required Host header";
            break;
        case Canned::MalformedHost:
            status = "400 Bad Request";
            detail = "malformed Host header";
            break;
        case Canned::InvalidHeaderName:
            status = "400 Bad Request";
            detail = "invalid header name";
            break;
        case Canned::InvalidHeaderValue:
            status = "400 Bad Request";
            detail = "invalid header value";
            break;
        case Canned::UnsupportedVersion:
            status = "505 HTTP Version Not Supported";
            detail = "unsupported protocol version";
            break;
        case Canned::BadRequest: status = body = "400 Bad Request"; break;
    }
    std::string line(status);
    if (!detail.empty()) {
        line += ": ";
        line += detail;
    }
    std::string out = "HTTP/1.1 " + line + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    out += detail.empty() ? body : std::string_view(line);
    return out;
}

}  // namespace weft
