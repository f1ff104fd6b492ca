// Percent-decoding, lexical cleaning, path escaping and the trailing-slash
// redirect built from them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "weft/url_path.h"

namespace {

using namespace std::string_literals;

// Each percent sign must be followed by two hex digits of either case; otherwise the whole input
// is rejected, which the table writes as nullopt. In "%%41" the first sign is followed by another
// percent sign, so nothing is decoded. An encoded slash turns into a real separator ("/a%2Fb%2f"
// gives "/a/b/"), while a plus stays a plus.
TEST(DecodePath, Table) {
    const struct {
        std::string in;
        // The "s" suffix on the "/\0" row matters: it makes a two-byte string, where a plain
        // literal would stop at the NUL and expect just "/".
        std::optional<std::string> out;
    } cases[] = {
        {"/getTask%73", "/getTasks"},
        {"/%67etTasks", "/getTasks"},
        {"/a%2Fb%2f", "/a/b/"},
        {"%4a%4A", "JJ"},
        {"/a+b", "/a+b"},
        {"/%00", "/\0"s},
        {"/%C3%A9", "/\xc3\xa9"},
        {"", ""},
        {"%", std::nullopt},
        {"/a%2", std::nullopt},
        {"/a%g0", std::nullopt},
        {"/a%0g", std::nullopt},
        {"%%41", std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(weft::decodePath(k.in), k.out) << k.in;
}

// Rooted and relative paths treat surplus ".." differently: at the root it vanishes, but a
// relative path keeps it. In "a/b/../../.." the first two cancel b and a, and the third remains as
// "..". A trailing slash is dropped except for the root itself, and a path with nothing left
// becomes ".".
TEST(CleanPath, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {"/", "/"},
        {"abc", "abc"},
        {".", "."},
        {"./", "."},
        {"//a//b//", "/a/b"},
        {"/./a/.", "/a"},
        {"a/./b/", "a/b"},
        {"/a/../b", "/b"},
        {"/a/b/c/../../d", "/a/d"},
        {"/a/..", "/"},
        {"/../a", "/a"},
        {"/..", "/"},
        {"/../../..", "/"},
        {"a/..", "."},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"a/b/../../..", ".."},
        {"../a/../b", "../b"},
        {"..a/b..", "..a/b.."},
        {"/.../.a", "/.../.a"},
        {"/api//getTasks/", "/api/getTasks"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(weft::cleanPath(in), out) << in;
}

// Escaping works byte by byte with upper-case hex, so a two-byte UTF-8 character gives two
// escapes. The percent sign is escaped too, so escaping a path twice changes it again.
TEST(EscapePath, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"/getTasks", "/getTasks"},
        {"AZaz09-_.~$&+,/:;=@", "AZaz09-_.~$&+,/:;=@"},
        {"/a b", "/a%20b"},
        {"?#%", "%3F%23%25"},
        {"\"<>'\\^`{|}[]!*()", "%22%3C%3E%27%5C%5E%60%7B%7C%7D%5B%5D%21%2A%28%29"},
        {"/caf\xc3\xa9", "/caf%C3%A9"},
        {"\0\x7f\xff"s, "%00%7F%FF"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(weft::escapePath(in), out) << in;
}

const std::string kHtml = "text/html; charset=utf-8";

// Inserts href verbatim, so a row whose target has HTML special characters must pass it already
// escaped.
std::string link(const std::string& href) { return "<a href=\"" + href + "\">Moved Permanently</a>.\n\n"; }

TEST(TrailingSlashRedirect, Table) {
    const struct {
        const char* name;
        const char* method;
        std::string path;
        bool hasQuery;
        std::string query;
        std::optional<std::string> prefix;
        int status;
        std::string targetPath, target, location, contentType, body;
    } cases[] = {
        {"GET", "GET", "/getTasks/", false, "", std::nullopt, 301, "/getTasks", "/getTasks", "/getTasks", kHtml,
         link("/getTasks")},
        {"POST keeps the query", "POST", "/login/", true, "a=1", std::nullopt, 307, "/login", "/login?a=1",
         "/login?a=1", "", ""},
        {"empty query kept", "POST", "/login/", true, "", std::nullopt, 307, "/login", "/login?", "/login?", "", ""},
        {"method compared exactly", "get", "/getTasks/", false, "", std::nullopt, 307, "/getTasks", "/getTasks",
         "/getTasks", "", ""},
        {"HEAD", "HEAD", "/getTasks/", false, "", std::nullopt, 307, "/getTasks", "/getTasks", "/getTasks", "", ""},
        {"prefix", "GET", "/getTasks/", false, "", "/api", 301, "/api//getTasks", "/api//getTasks", "/api/getTasks",
         kHtml, link("/api/getTasks")},
        {"prefix cleaned, then stripped", "GET", "/getTasks/", false, "", "/a b/./c!?/", 301, "/ab/c//getTasks",
         "/ab/c//getTasks", "/ab/c/getTasks", kHtml, link("/ab/c/getTasks")},
        {"prefix of the root", "GET", "/getTasks/", false, "", "/x/../..", 301, "///getTasks", "///getTasks",
         "/getTasks", kHtml, link("/getTasks")},
        {"empty prefix ignored", "GET", "/getTasks/", false, "", "", 301, "/getTasks", "/getTasks", "/getTasks", kHtml,
         link("/getTasks")},
        // Joined as they are, these would start the target with "//" or make it relative.
        {"unrooted prefix ignored", "GET", "/getTasks/", false, "", "evil.com", 301, "/getTasks", "/getTasks",
         "/getTasks", kHtml, link("/getTasks")},
        {"escaped slashes ignored", "GET", "/getTasks/", false, "", "%2F%2Fevil.com", 301, "/getTasks", "/getTasks",
         "/getTasks", kHtml, link("/getTasks")},
        {"prefix stripped to nothing", "GET", "/getTasks/", false, "", "\xc3\xa9!", 301, "/getTasks", "/getTasks",
         "/getTasks", kHtml, link("/getTasks")},
        {"path escaped", "GET", "/a b\xc3\xa9?/", false, "", std::nullopt, 301, "/a b\xc3\xa9?", "/a%20b%C3%A9%3F",
         "/a%20b%C3%A9%3F", kHtml, link("/a%20b%C3%A9%3F")},
        {"final slash of the cleaned path kept", "POST", "/a//", false, "", std::nullopt, 307, "/a/", "/a/", "/a/", "",
         ""},
        {"query raw in the location, escaped in the link", "GET", "/getTasks/", true, "q=<\"'&>\xc3\xa9/../x",
         std::nullopt, 301, "/getTasks", "/getTasks?q=<\"'&>\xc3\xa9/../x", "/getTasks?q=<\"'&>%c3%a9/../x", kHtml,
         link("/getTasks?q=&lt;&#34;&#39;&amp;&gt;\xc3\xa9/../x")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        weft::Redirect r =
            weft::trailingSlashRedirect(k.method, k.path, k.hasQuery, k.query, k.prefix ? &*k.prefix : nullptr);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.targetPath, k.targetPath);
        EXPECT_EQ(r.target, k.target);
        EXPECT_EQ(r.location, k.location);
        EXPECT_EQ(r.contentType, k.contentType);
        EXPECT_EQ(r.body, k.body);
    }
}

}  // namespace
