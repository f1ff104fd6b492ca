/*
 * Registers routes and answers requests by running the chain that matches. initialize() prepares
 * the process, withDefaults() builds an engine with two middlewares, handle() copies those in
 * front of the handler it is given, and run() passes the engine to serve(). For a request,
 * answer() resets the context, lets route() choose between a chain, a trailing-slash redirect and
 * notFound(), then finishes the answer and says whether the connection may go on. Contexts hold
 * pointers into the route tables, so the tables must not change while requests are being served.
 */
#include "weft/engine.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "weft/ip.h"
#include "weft/middleware.h"
#include "weft/mode.h"
#include "weft/output.h"
#include "weft/server.h"
#include "weft/url_path.h"

namespace weft {
namespace {

// The ranges of WEFT_TRUSTED_PROXIES, read on the first call (at start-up)
// and kept. A malformed setting ends the process.
const TrustedRanges& trustedRangesSetting() {
    static const TrustedRanges ranges = [] {
        const char* value = std::getenv("WEFT_TRUSTED_PROXIES");
        std::string error;
        std::optional<TrustedRanges> parsed = TrustedRanges::parse(value ? value : "", error);
        if (!parsed) {
            writeStderr("weft: " + error + "\n");
            std::_Exit(2);
        }
        return std::move(*parsed);
    }();
    return ranges;
}

// A process started with standard input, output or error closed would hand
// those numbers to the first sockets and files it opens, and its log lines
// would then go to a client. Such a descriptor is held open on /dev/null
// instead: writes to it vanish, as they would have failed.
void holdStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() returns the lowest free number and the loop goes upwards, so it normally lands on
        // fd itself and is left open; dup2 covers the case where it does not.
        int held = ::open("/dev/null", O_RDWR);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

}  // namespace

void initialize() {
    // Must come first: the later steps can print to standard error, and a file opened by them
    // could take a free number from 0 to 2.
    holdStandardDescriptors();
    initMode();
    trustedRangesSetting();
}

// Drops the directories and everything from the first dot of the file name: "src/app/main.cpp"
// with "ping" gives "main.ping".
std::string qualifiedName(std::string_view file, std::string_view function) {
    size_t slash = file.find_last_of('/');
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    size_t dot = file.find('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    std::string name(file);
    name.push_back('.');
    name.append(function);
    return name;
}

std::unique_ptr<Engine> Engine::withDefaults() {
    debugPrint("[WARNING] Creating an engine with the request log and failure recovery already attached.\n\n");
    debugPrint(
        "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
        " - using env:\texport WEFT_MODE=release\n"
        " - using code:\tweft::set_mode(weft::release)\n\n");
    auto engine = std::make_unique<Engine>();
    const TrustedRanges& ranges = trustedRangesSetting();
    engine->trustedAll_ = ranges.holdsUnspecified();
    engine->defaults_.push_back(requestLog(ranges));
    engine->defaults_.push_back(recovery());
    engine->notFoundChain_ = engine->defaults_;
    return engine;
}

void Engine::handle(std::string_view method, std::string_view path, Handler handler) {
    Route route{std::string(path), defaults_};
    route.chain.push_back(std::move(handler));
    // The limit keeps chain positions below kAbortIndex, on which abort() relies to stop next().
    if (route.chain.size() > static_cast<size_t>(kMaxChain)) {
        writeStderr("weft: too many handlers in the chain of " + std::string(path) + "\n");
        std::abort();
    }
    char line[512];
    const Handler& last = route.chain.back();
    std::string m(method), p(path);
    int n = std::snprintf(line, sizeof line, "%-6s %-25s --> %s (%d handlers)\n", m.c_str(), p.c_str(),
                          last.name.c_str(), static_cast<int>(route.chain.size()));
    // snprintf returns the length the full line would have had, so 512 or more means it was cut;
    // the line is then built as a string without padding.
    if (n > 0 && static_cast<size_t>(n) < sizeof line) debugPrint(std::string_view(line, static_cast<size_t>(n)));
    else debugPrint(m + " " + p + " --> " + last.name + " (" + std::to_string(route.chain.size()) + " handlers)\n");

    for (auto& entry : methods_) {
        if (entry.method == method) {
            // Registering the same method and path again replaces the earlier route.
            entry.byPath[route.path] = std::move(route);
            return;
        }
    }
    MethodRoutes entry{std::string(method), {}};
    entry.byPath[route.path] = std::move(route);
    methods_.push_back(std::move(entry));
}

std::string Engine::run(std::string_view address) {
    if (trustedAll_) {
        debugPrint(
            "[WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
            "Please check README.md#trusted-proxies for details.\n");
    }
    debugPrint("Listening and serving HTTP on " + std::string(address) + "\n");
    std::string error = serve(*this, address);
    debugPrintError(error);
    return error;
}

void Engine::route(Context& c) const {
    const std::string& path = c.request.path;
    for (const auto& entry : methods_) {
        if (entry.method != c.request.method) continue;
        auto found = entry.byPath.find(path);
        if (found != entry.byPath.end()) {
            c.runChain(&found->second.chain);
            return;
        }
        // Reached only when the exact path is unknown: "/users/" redirects if "/users" is
        // registered for this method, and "/" is left out because nothing would remain of it. The
        // redirect answers without running a chain, so the default middlewares do not see it.
        if (path != "/" && c.request.method != "CONNECT" && path.size() > 1 && path.back() == '/' &&
            entry.byPath.count(path.substr(0, path.size() - 1))) {
            redirectTrailingSlash(c);
            return;
        }
        break;
    }
    notFound(c);
}

void Engine::notFound(Context& c) const {
    c.setStatus(404);
    c.runChain(&notFoundChain_);
    // A default middleware may have answered already, or changed the status without writing, in
    // which case that status goes out with no body.
    if (c.answerBegun()) return;
    if (c.status() == 404) {
        c.setHeader("Content-Type", "text/plain");
        std::string error;
        if (!c.write("404 page not found", error))
            debugPrint("cannot write message to writer during serve error: " + error);
    } else {
        c.writeHeaderNow();
    }
}

void Engine::redirectTrailingSlash(Context& c) const {
    const std::string* prefix = c.request.header("X-Forwarded-Prefix");
    Redirect r =
        trailingSlashRedirect(c.request.method, c.request.path, c.request.hasQuery, c.request.rawQuery, prefix);
    debugPrint("redirecting request " + std::to_string(r.status) + ": " + r.targetPath + " --> " + r.target);
    c.setStatus(r.status);
    if (!r.contentType.empty()) c.setHeader("Content-Type", r.contentType);
    c.setHeader("Location", r.location);
    std::string error;
    if (!r.body.empty()) c.write(r.body, error);
    else c.writeHeaderNow();
}

bool Engine::answer(Context& c, Transport& transport) const {
    c.beginAnswer(&transport);
    Request& r = c.request;
    if (r.expectFailed) {
        // Clearing keepAlive makes sendHead() set close_, and no chain runs for a request refused
        // here.
        r.keepAlive = false;
        c.setStatus(417);
        c.finish();
        return false;
    }
    // The server-wide OPTIONS request is the server's own: 200, no body.
    if (!(r.method == "OPTIONS" && r.target == "*")) {
        route(c);
        if (r.rawQuery.find(';') != std::string::npos) {
            serverLog(
                "http: URL query contains semicolon, which is no longer a supported separator; "
                "parts of the query may be stripped when parsed; see README.md#query-semicolons");
        }
    }
    bool keep = c.finish();
    // sendHead() does not look at closeAfter, so it is checked here. On false, serveRequests()
    // returns Linger.
    return keep && r.keepAlive && !r.closeAfter;
}

}  // namespace weft
