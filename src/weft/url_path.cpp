#include "weft/url_path.h"

#include "text/ascii.h"
#include "text/hex.h"

namespace weft {
namespace {

// The bytes escapePath keeps as they are.
bool keptInPath(unsigned char c) {
    constexpr std::string_view kKeptMarks = "-_.~$&+,/:;=@";
    return text::isAsciiAlnum(static_cast<char>(c)) || kKeptMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char c, const char* digits) {
    out.push_back('%');
    text::appendHexDigits(out, c, 2, digits);
}

// What may stay of an X-Forwarded-Prefix: letters, digits, "/" and "-", with
// runs of "/" made one (dropping bytes can bring two "/" together).
std::string sanitizePrefix(std::string_view prefix) {
    std::string kept;
    for (char ch : prefix) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!text::isAsciiAlnum(ch) && c != '/' && c != '-') continue;
        if (c == '/' && !kept.empty() && kept.back() == '/') continue;
        kept.push_back(ch);
    }
    return kept;
}

std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> decodePath(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            out.push_back(escaped[i]);
            continue;
        }
        // Counts the "%" itself, so "%4" at the end has two bytes left and fails before anything
        // past the end is read.
        if (escaped.size() - i < 3) return std::nullopt;
        int hi = text::hexValue(escaped[i + 1]), lo = text::hexValue(escaped[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
    }
    return out;
}

// One pass over the input, writing the result as it goes. `floor` is where
// ".." may no longer back up to: just after the root, or just after the
// leading ".." elements that an unrooted path keeps.
std::string cleanPath(std::string_view p) {
    if (p.empty()) return ".";
    const size_t n = p.size();
    const bool rooted = p[0] == '/';
    std::string out;
    out.reserve(n);
    size_t r = 0, floor = 0;
    if (rooted) {
        out.push_back('/');
        r = floor = 1;
    }
    while (r < n) {
        if (p[r] == '/') {
            ++r;
        } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
            ++r;
        } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
            r += 2;
            // "/a/b/../c" has "/a/b" written when ".." comes: `w` walks back to the slash at 2 and
            // leaves "/a", then "c" makes "/a/c". At the root neither branch runs, so ".."
            // vanishes.
            if (out.size() > floor) {
                size_t w = out.size() - 1;
                while (w > floor && out[w] != '/') --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out.push_back('/');
                out += "..";
                // Raising the floor protects the ".." just written, so "../.." keeps both
                // elements.
                floor = out.size();
            }
        } else {
            if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
            while (r < n && p[r] != '/') out.push_back(p[r++]);
        }
    }
    if (out.empty()) return ".";
    return out;
}

std::string escapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (keptInPath(c)) out.push_back(ch);
        else appendEscaped(out, c, text::kUpperHex);
    }
    return out;
}

Redirect trailingSlashRedirect(std::string_view method, std::string_view decodedPath, bool hasQuery,
                               std::string_view rawQuery, const std::string* forwardedPrefix) {
    Redirect r;
    r.status = method == "GET" ? 301 : 307;

    r.targetPath = std::string(decodedPath);
    if (forwardedPrefix) {
        std::string cleaned = cleanPath(*forwardedPrefix);
        if (cleaned != ".") {
            // Cleaning has to precede the filter, which drops dots: "/a/../b" becomes "/b", while
            // filtering first would give "/a/b".
            std::string prefix = sanitizePrefix(cleaned);
            // A prefix that is empty or unrooted is ignored: joined to the path it
            // would give "//route" (another host to a browser) or a relative target.
            if (!prefix.empty() && prefix[0] == '/') r.targetPath = prefix + "/" + r.targetPath;
        }
    }
    if (r.targetPath.size() > 1 && r.targetPath.back() == '/') r.targetPath.pop_back();

    r.target = escapePath(r.targetPath);
    if (hasQuery) {
        r.target.push_back('?');
        r.target.append(rawQuery);
    }

    // The escaped path holds no "?", so the first one starts the query.
    std::string_view target = r.target;
    size_t q = target.find('?');
    std::string_view pathPart = target.substr(0, q);
    std::string cleanedTarget = cleanPath(pathPart);
    // cleanPath strips the final slash, so one that remained after the single removal above is put
    // back: a path of "/a//" ends as "/a/".
    if (pathPart.size() > 1 && pathPart.back() == '/' && cleanedTarget != "/") cleanedTarget.push_back('/');
    if (q != std::string_view::npos) cleanedTarget.append(target.substr(q));

    r.location.reserve(cleanedTarget.size());
    for (char ch : cleanedTarget) {
        unsigned char c = static_cast<unsigned char>(ch);
        // The path is already ASCII here, so this affects only raw query bytes. "%" passes
        // through, which keeps existing escapes from being doubled.
        if (c >= 0x80) appendEscaped(r.location, c, text::kLowerHex);
        else r.location.push_back(ch);
    }

    if (method == "GET") {
        r.contentType = "text/html; charset=utf-8";
        r.body = "<a href=\"" + htmlEscape(cleanedTarget) + "\">Moved Permanently</a>.\n\n";
    }
    return r;
}

}  // namespace weft
