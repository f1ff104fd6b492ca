// The request context: what every middleware and handler of a chain works on.
// The server owns one per request fiber and hands it to the engine for each
// request it reads; nothing else shares it.
//
// The answer writer lives here too; its life is AnswerState below. A body of
// up to kHeldBody bytes is held and sent with its length once the chain has
// returned; a longer one starts streaming while it is written (chunked to
// HTTP/1.1, unframed then close to HTTP/1.0).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "weft/json_bind.h"
#include "weft/json_render.h"
#include "weft/request.h"

namespace weft {

class Context;

// A chain element that keeps state of its own (the default middlewares).
class Middleware {
public:
    virtual ~Middleware() = default;
    virtual void serve(Context& c) const = 0;
};

// A chain element: a plain handler function or a middleware, with the
// qualified name shown in route lines.
struct Handler {
    std::string name;
    void (*fn)(Context&) = nullptr;
    std::shared_ptr<const Middleware> middleware;

    void operator()(Context& c) const {
        if (fn) fn(c);
        else middleware->serve(c);
    }
};
using Chain = std::vector<Handler>;

// A chain holds at most this many elements; the position then fits a signed
// 8-bit number with room for the aborted mark.
constexpr int kMaxChain = 62;
constexpr int8_t kAbortIndex = 63;
// Answer bodies up to this size are held and sent with Content-Length.
constexpr size_t kHeldBody = 2048;

// What a recorded error is for: Binding errors (a body that does not bind)
// are kept for the chain but shown nowhere; Private errors (a failed write
// of the answer) are printed by the request log after its record.
enum class ErrorKind { Binding, Private };
// One error recorded while a request was handled, with its exact text.
struct RecordedError {
    std::string text;
    ErrorKind kind;
};

// What the server gives a context to reach its connection.
class Transport {
public:
    virtual ~Transport() = default;
    // Sends all bytes of the parts, in order, as one stream; on failure fills
    // `error` with the network error's text.
    virtual bool send(std::span<const std::string_view> parts, std::string& error) = 0;
    bool send(std::string_view bytes, std::string& error) { return send(std::span(&bytes, 1), error); }
    // Reads decoded body bytes: > 0 bytes read, 0 at the end of the body, < 0
    // when the body cannot be read (the client went away, a bad chunk).
    virtual long readBody(char* buf, size_t size) = 0;
    // Called just before the answer's head is sent: drops what is left of the
    // body when that is little; returns false when the connection must close
    // instead.
    virtual bool settleBody() = 0;
};

class Context {
public:
    Request request;

    // --- the chain ---------------------------------------------------------
    // Runs the rest of the chain from the next element on.
    void next();
    // No later element of the chain runs.
    void abort() { index_ = kAbortIndex; }
    bool isAborted() const { return index_ >= kAbortIndex; }

    // --- the answer --------------------------------------------------------
    int status() const { return status_; }
    // Sets the status in force; no effect once the answer has begun.
    void setStatus(int code);
    bool answerBegun() const { return state_ != AnswerState::Open; }
    // Begins the answer now with the status in force.
    void writeHeaderNow();
    // Sets (replaces) an answer header field; no effect once the head is sent.
    void setHeader(std::string_view name, std::string_view value);
    const std::string* answerHeader(std::string_view name) const;
    // Writes body bytes; begins the answer. Returns false with `error` set when
    // a streamed write fails.
    bool write(std::string_view bytes, std::string& error);

    // --- errors ------------------------------------------------------------
    void recordError(std::string text, ErrorKind kind) { errors_.push_back({std::move(text), kind}); }
    const std::vector<RecordedError>& errors() const { return errors_; }

    // --- JSON ---------------------------------------------------------------
    // Binds the body's first JSON value into the fields. On failure answers 400
    // with no body, records the failure, aborts the chain and returns false.
    bool bindJSON(std::span<const json::TextField> fields);
    // Answers `status` with a value rendered as indented JSON: `indented` is
    // what an indented json::Writer wrote for it, taken over here and sent as
    // it is, so a big answer is never copied.
    void indentedJSON(int status, std::string indented);

private:
    friend class Engine;
    friend struct ContextProbe;  // the unit tests drive a context as the engine does

    // The answer writer's life:
    //   Open --setStatus/writeHeaderNow/short write--> Begun (status fixed, body held)
    //   Open|Begun --write past kHeldBody--> Streaming (head sent, body streams)
    //   Open|Begun --finish()--> Complete (head and held body sent)
    //   Streaming --finish()--> Complete (the last chunk sent)
    //   any send that fails --> Failed (nothing more reaches the client)
    enum class AnswerState { Open, Begun, Streaming, Complete, Failed };

    // Empties the answer, the chain and the errors for the next request,
    // which the server has read into `request`, arriving on `transport`.
    void beginAnswer(Transport* transport);
    void runChain(const Chain* chain);
    // Completes the answer once the chain has returned. Returns false when the
    // connection cannot carry another request.
    bool finish();
    bool headSent() const { return state_ >= AnswerState::Streaming; }
    // Whether the client speaks HTTP/1.1 or later (chunked answers, persistence by default).
    bool speaksHttp11() const { return request.major > 1 || (request.major == 1 && request.minor >= 1); }
    bool sendHead(std::string_view body, bool streaming, std::string& error);

    const Chain* chain_ = nullptr;
    int8_t index_ = -1;
    int status_ = 200;
    AnswerState state_ = AnswerState::Open;
    bool close_ = false;  // the connection closes after this answer
    std::vector<HeaderField> headers_;
    std::string held_;
    std::vector<RecordedError> errors_;
    Transport* transport_ = nullptr;
};

}  // namespace weft
