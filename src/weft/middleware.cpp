#include "weft/middleware.h"

#include <chrono>
#include <ctime>
#include <exception>

#include "weft/log_time.h"
#include "weft/mode.h"
#include "weft/output.h"
#include "weft/panic.h"
#include "weft/recovery_report.h"
#include "weft/request_log_format.h"
#include "weft/stack.h"

namespace weft {
namespace {

class RequestLog final : public Middleware {
public:
    explicit RequestLog(TrustedRanges trusted) : colour_(decideColour()), trusted_(std::move(trusted)) {}

    void serve(Context& c) const override {
        auto start = std::chrono::steady_clock::now();
        std::string path = c.request.path;
        if (!c.request.rawQuery.empty()) {
            path.push_back('?');
            path.append(c.request.rawQuery);
        }
        c.next();
        int64_t latency =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        std::tm stamp = localNow();
        std::string client = clientAddress(c.request.peer, c.request, trusted_);
        std::vector<std::string> privateErrors;
        for (const auto& e : c.errors())
            if (e.kind == ErrorKind::Private) privateErrors.push_back(e.text);
        writeStdout(formatRecord(stamp, c.status(), cutLatency(latency), client, c.request.method, path, privateErrors,
                                 colour_));
    }

private:
    const bool colour_;  // decided once, at creation
    const TrustedRanges trusted_;
};

class Recovery final : public Middleware {
public:
    void serve(Context& c) const override {
        try {
            c.next();
        } catch (const Panic& p) {
            answer(c, p.text(), p.stack());
        } catch (const std::exception& e) {
            answer(c, e.what(), Stack{});
        }
    }

private:
    // Reports on standard error, then answers 500 with no body.
    static void answer(Context& c, std::string_view errorText, const Stack& stack) {
        std::string listing = stackListing(stack);
        std::string dump;
        // The dump is built only in debug mode, and goes through maskDump before it can reach the
        // report.
        if (mode() == debug) dump = maskDump(requestDump(c.request));
        std::tm messageTime = localNow();
        std::tm stamp = localNow();
        writeStderr(recoveryReport(mode() == debug, stamp, messageTime, dump, errorText, listing));
        c.setStatus(500);
        c.writeHeaderNow();
        c.abort();
    }
};

}  // namespace

Handler requestLog(TrustedRanges trusted) {
    return Handler{"weft.requestLog", nullptr, std::make_shared<RequestLog>(std::move(trusted))};
}

Handler recovery() { return Handler{"weft.recovery", nullptr, std::make_shared<Recovery>()}; }

}  // namespace weft
