// URL path helpers: percent-decoding for routing, lexical cleaning, escaping
// for a URL path, and the trailing-slash redirect built from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace weft {

// Resolves every "%XX" escape (either letter case); every other byte is kept,
// "+" included. nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> decodePath(std::string_view escaped);

// The shortest lexically equal path: runs of "/" become one, "." elements go,
// ".." goes with the element before it (not past the root of a rooted path),
// a final "/" goes unless the whole is "/"; "." when nothing is left.
std::string cleanPath(std::string_view path);

// The path escaped for use in a URL: A-Z a-z 0-9 - _ . ~ $ & + , / : ; = @
// are kept, every other byte becomes "%XX" with upper-case hex digits.
std::string escapePath(std::string_view path);

// Everything the answer to a trailing-slash redirect needs.
struct Redirect {
    int status;               // 301 for GET, 307 for any other method
    std::string targetPath;   // the unescaped path redirected to, as the debug line shows it
    std::string target;       // targetPath escaped, then "?" and the query when the request had one
    std::string location;     // the Location value: target with its path cleaned, bytes >= 0x80 as %xx
    std::string contentType;  // GET only: "text/html; charset=utf-8"; otherwise ""
    std::string body;         // GET only: the HTML link to the target; otherwise ""
};

// The redirect of a request whose decoded path is a route's path followed by
// "/". `forwardedPrefix` is the first X-Forwarded-Prefix value, or nullptr; a
// prefix that would not leave a rooted path is ignored.
Redirect trailingSlashRedirect(std::string_view method, std::string_view decodedPath, bool hasQuery,
                               std::string_view rawQuery, const std::string* forwardedPrefix);

}  // namespace weft
