// The answer writer's framing and the chain's running, over a transport that
// records what would go on the wire.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "weft/context.h"

namespace weft {
// Drives a context as the engine does for each request.
struct ContextProbe {
    // The context has to remember t for later sends, as finish is given no transport, so t must
    // stay alive until the answer is finished.
    static void begin(Context& c, Transport* t) { c.beginAnswer(t); }
    // Sends whatever is still held and tells whether the connection can serve another request.
    static bool finish(Context& c) { return c.finish(); }
    static void runChain(Context& c, const Chain* chain) { c.runChain(chain); }
};
}  // namespace weft

namespace {

using weft::ContextProbe;

class FakeTransport : public weft::Transport {
public:
    // Successful sends joined in order, so a test compares the stream a client would read, not
    // where one send ended and the next began.
    std::string sent;
    std::string body;  // what the client still has to send
    bool failSends = false;
    bool settled = true;  // what settleBody answers
    bool send(std::span<const std::string_view> parts, std::string& error) override {
        if (failSends) {
            error = "write tcp 127.0.0.1:8080->127.0.0.1:5000: write: broken pipe";
            return false;
        }
        for (std::string_view part : parts) sent.append(part);
        return true;
    }
    // Hands out up to size bytes from the front of body and drops them, so repeated calls walk
    // through it and then return 0. A broken body, a negative count, is never simulated.
    long readBody(char* buf, size_t size) override {
        size_t n = std::min(size, body.size());
        body.copy(buf, n);
        body.erase(0, n);
        return static_cast<long>(n);
    }
    bool settleBody() override { return settled; }
};

// The answer with its Date value replaced, so it can be compared whole. The
// value must have the IMF-fixdate shape: "Mon, 21 Dec 2026 11:42:10 GMT".
std::string withoutDate(const std::string& answer) {
    size_t at = answer.find("Date: ");
    if (at == std::string::npos) return answer;
    size_t end = answer.find("\r\n", at);
    std::string value = answer.substr(at + 6, end - at - 6);
    const std::string shape = "AAA, 00 AAA 0000 00:00:00 GMT";
    bool ok = value.size() == shape.size();
    // In shape, A accepts a letter and 0 a digit, while blanks, the comma, colons and GMT must
    // match exactly. The length was compared first, so value[i] stays in range.
    for (size_t i = 0; ok && i < shape.size(); ++i) {
        char want = shape[i], got = value[i];
        if (want == 'A') ok = std::isalpha(static_cast<unsigned char>(got));
        else if (want == '0') ok = std::isdigit(static_cast<unsigned char>(got));
        else ok = want == got;
    }
    // A misshapen date leaves the answer as it was, so the caller's comparison with "Date: *"
    // fails and prints the real value.
    if (!ok) return answer;
    return answer.substr(0, at) + "Date: *" + answer.substr(end);
}

struct Fixture {
    // Declared before the context that points to it, so it is destroyed after it.
    FakeTransport wire;
    weft::Context c;
    Fixture(std::string method = "GET", int minor = 1) {
        // The request is filled in after the answer has begun, which works because framing is
        // decided when the head goes out. keepAlive starts true, so a false from finish has
        // another cause.
        ContextProbe::begin(c, &wire);
        c.request.method = std::move(method);
        c.request.minor = minor;
        c.request.keepAlive = true;
    }
};

TEST(AnswerFraming, HeldBodyGoesWithItsLengthAndSortedFields) {
    Fixture f;
    // Location is set before Content-Type yet goes out after it: fields set by the handler are
    // sorted, then Date and the framing field follow.
    f.c.setStatus(301);
    f.c.setHeader("Location", "/getTasks");
    f.c.setHeader("Content-Type", "text/html; charset=utf-8");
    std::string error;
    ASSERT_TRUE(f.c.write("abc", error));
    EXPECT_TRUE(f.wire.sent.empty()) << "a short body is held until the chain returns";
    EXPECT_TRUE(ContextProbe::finish(f.c));
    EXPECT_EQ(withoutDate(f.wire.sent),
              "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /getTasks\r\n"
              "Date: *\r\nContent-Length: 3\r\n\r\nabc");
}

TEST(AnswerFraming, BoundaryOf2048Bytes) {
    struct Case {
        const char* name;
        size_t size;
        int minor;
        const char* framing;
        bool keep;
    };
    const Case cases[] = {
        {"exactly 2048 to 1.1", 2048, 1, "Content-Length: 2048\r\n", true},
        {"2049 to 1.1 is chunked", 2049, 1, "Transfer-Encoding: chunked\r\n", true},
        {"2049 to 1.0 is unframed and closes", 2049, 0, "", false},
    };
    for (const Case& k : cases) {
        Fixture f("GET", k.minor);
        std::string body(k.size, 'x'), error;
        ASSERT_TRUE(f.c.write(body, error)) << k.name;
        bool keep = ContextProbe::finish(f.c);
        EXPECT_EQ(keep, k.keep) << k.name;
        std::string answer = withoutDate(f.wire.sent);
        std::string head = answer.substr(0, answer.find("\r\n\r\n") + 4);
        std::string expectedHead = std::string("HTTP/1.1 200 OK\r\n") +
                                   (k.minor == 0 && k.keep ? "Connection: keep-alive\r\n" : "") + "Date: *\r\n" +
                                   k.framing + "\r\n";
        EXPECT_EQ(head, expectedHead) << k.name;
        std::string rest = answer.substr(head.size());
        const bool chunked = std::string(k.framing).find("chunked") != std::string::npos;
        // The chunk size is hexadecimal: 0x801 is 8 * 256 + 1 = 2049, the whole body in one chunk,
        // and the zero chunk from finish ends it.
        EXPECT_EQ(rest, chunked ? "801\r\n" + body + "\r\n0\r\n\r\n" : body) << k.name;
    }
}

TEST(AnswerFraming, StreamedWriteFailureIsReported) {
    Fixture f;
    f.wire.failSends = true;
    std::string error;
    // 5000 bytes are past the 2048 that are held, so the send happens inside write and its error
    // surfaces there instead of in finish.
    EXPECT_FALSE(f.c.write(std::string(5000, 'x'), error));
    EXPECT_EQ(error, "write tcp 127.0.0.1:8080->127.0.0.1:5000: write: broken pipe");
    EXPECT_FALSE(ContextProbe::finish(f.c));
}

TEST(AnswerFraming, EmptyAnswersAndHead) {
    {
        Fixture f;
        f.c.setStatus(500);
        f.c.writeHeaderNow();
        f.c.setStatus(200);  // too late: the answer has begun
        ContextProbe::finish(f.c);
        EXPECT_EQ(withoutDate(f.wire.sent),
                  "HTTP/1.1 500 Internal Server Error\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
    }
    {
        // HEAD announces the length the body would have had, 18 for "404 page not found", but none
        // of its bytes follow.
        Fixture f("HEAD");
        f.c.setStatus(404);
        f.c.setHeader("Content-Type", "text/plain");
        std::string error;
        f.c.write("404 page not found", error);
        ContextProbe::finish(f.c);
        EXPECT_EQ(withoutDate(f.wire.sent),
                  "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 18\r\n\r\n");
    }
}

TEST(AnswerFraming, ClosingAnswersSayConnectionClose) {
    Fixture f;
    // The request announces a body, and whether its rest could be dropped must be known before the
    // head is written, because the head carries Connection: close.
    f.c.request.framing = weft::BodyFraming::Length;
    f.wire.settled = false;  // too much body left to drop
    EXPECT_FALSE(ContextProbe::finish(f.c));
    EXPECT_EQ(withoutDate(f.wire.sent), "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
}

std::string chainTrace;
void outer(weft::Context& c) {
    chainTrace += "a";
    c.next();
    chainTrace += "A";
}
void aborting(weft::Context& c) {
    chainTrace += "b";
    c.abort();
    chainTrace += "B";
}
void never(weft::Context&) { chainTrace += "x"; }

TEST(Chain, RunsInOrderAndStopsWhenAborted) {
    weft::Chain chain = {{"outer", outer, nullptr}, {"aborting", aborting, nullptr}, {"never", never, nullptr}};
    chainTrace.clear();
    Fixture f;
    // outer adds a and calls next, which runs aborting: b, then B, as abort does not return from
    // the handler. Control comes back to outer for A, and never is skipped, giving "abBA".
    ContextProbe::runChain(f.c, &chain);
    EXPECT_EQ(chainTrace, "abBA");
    EXPECT_TRUE(f.c.isAborted());
}

TEST(Binding, FailureAnswers400WithNoBodyAndRecordsIt) {
    Fixture f("POST");
    // Valid JSON, but an array where named fields need an object, so binding itself must fail.
    f.wire.body = "[1]";
    std::string name;
    const weft::json::TextField fields[] = {{"name", &name}};
    EXPECT_FALSE(f.c.bindJSON(fields));
    EXPECT_TRUE(f.c.isAborted());
    ASSERT_EQ(f.c.errors().size(), 1u);
    EXPECT_EQ(f.c.errors()[0].kind, weft::ErrorKind::Binding);
    ContextProbe::finish(f.c);
    EXPECT_EQ(withoutDate(f.wire.sent), "HTTP/1.1 400 Bad Request\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
}

TEST(Binding, RenderedAnswerKeepsAContentTypeAlreadySet) {
    Fixture f;
    f.c.setHeader("Content-Type", "text/custom");
    weft::json::Writer w;
    // Renders as the four bytes null, hence Content-Length: 4 below.
    w.null();
    f.c.indentedJSON(404, std::move(w).take());
    ContextProbe::finish(f.c);
    EXPECT_EQ(withoutDate(f.wire.sent),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/custom\r\nDate: *\r\nContent-Length: 4\r\n\r\nnull");
}

}  // namespace
