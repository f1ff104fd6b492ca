/*
 * Runs a chain of handlers and writes the answer they produce. beginAnswer() resets the state for
 * a request, runChain() starts the chain through next(), and finish() completes the answer after
 * it returns. write() collects a short body in held_, and sendHead() is the one place that emits
 * the head, either from finish() with the whole body or from write() when it overflows into
 * streaming. state_ decides what these may still do, and close_ gathers the reasons why the
 * connection cannot carry another request.
 */
#include "weft/context.h"

#include <algorithm>
#include <charconv>

#include "weft/http_date.h"
#include "weft/http_status.h"

namespace weft {
namespace {

void appendDecimal(std::string& out, unsigned long long v) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

void appendChunkSize(std::string& out, size_t size) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, size, 16).ptr;
    out.append(text, end).append("\r\n");
}

}  // namespace

// An element may call this to run the rest and then continue itself. In a chain of three whose
// first element does so, the inner loop runs 1 and 2 and leaves index_ at 3, so the outer loop
// ends too. abort() sets 63, beyond a full chain of 62, and 62 nested calls unwinding from there
// reach 125, which still fits int8_t.
void Context::next() {
    ++index_;
    while (chain_ && index_ < static_cast<int>(chain_->size())) {
        (*chain_)[static_cast<size_t>(index_)](*this);
        ++index_;
    }
}

void Context::runChain(const Chain* chain) {
    chain_ = chain;
    index_ = -1;
    next();
}

void Context::setStatus(int code) {
    if (state_ == AnswerState::Open) status_ = code;
}

void Context::writeHeaderNow() {
    if (state_ == AnswerState::Open) state_ = AnswerState::Begun;
}

void Context::setHeader(std::string_view name, std::string_view value) {
    // Fields may still change after the status is fixed, as long as the body is only held.
    if (headSent()) return;
    for (auto& field : headers_) {
        if (sameFieldName(field.name, name)) {
            field.value.assign(value);
            return;
        }
    }
    headers_.push_back({std::string(name), std::string(value)});
}

const std::string* Context::answerHeader(std::string_view name) const {
    for (const auto& field : headers_)
        if (sameFieldName(field.name, name)) return &field.value;
    return nullptr;
}

void Context::beginAnswer(Transport* transport) {
    chain_ = nullptr;
    index_ = -1;
    status_ = 200;
    state_ = AnswerState::Open;
    close_ = false;
    headers_.clear();
    held_.clear();
    errors_.clear();
    transport_ = transport;
}

// The head: status line, the answer's own fields sorted by name, the
// connection field when it says something, Date, then the framing. The head
// and the body (the first chunk when streaming) leave in one send, and the
// body is not copied for it.
bool Context::sendHead(std::string_view body, bool streaming, std::string& error) {
    state_ = streaming ? AnswerState::Streaming : AnswerState::Complete;
    const bool http11 = speaksHttp11();
    const bool head = request.method == "HEAD";
    if (!request.keepAlive) close_ = true;
    // The body must be settled before the head is built, because the outcome decides whether the
    // head says that the connection closes.
    if (request.framing != BodyFraming::None && !transport_->settleBody()) close_ = true;
    if (streaming && !http11) close_ = true;

    std::string out;
    out.reserve(256);
    out.append("HTTP/1.1 ");
    appendDecimal(out, static_cast<unsigned long long>(status_ < 0 ? 0 : status_));
    out.push_back(' ');
    std::string_view reason = reasonPhrase(status_);
    if (reason.empty()) {
        out.append("status code ");
        appendDecimal(out, static_cast<unsigned long long>(status_ < 0 ? 0 : status_));
    } else {
        out.append(reason);
    }
    out.append("\r\n");
    std::stable_sort(headers_.begin(), headers_.end(),
                     [](const HeaderField& a, const HeaderField& b) { return a.name < b.name; });
    for (const auto& field : headers_) {
        out.append(field.name).append(": ").append(field.value).append("\r\n");
    }
    if (close_) {
        if (http11) out.append("Connection: close\r\n");
    } else if (!http11) {
        out.append("Connection: keep-alive\r\n");
    }
    out.append("Date: ").append(httpDate()).append("\r\n");
    // A HEAD answer with nothing written gets no Content-Length, since a length of 0 could be
    // wrong for the matching GET. If the handler wrote a body, its size is given and the bytes
    // stay unsent.
    const bool withBody = bodyAllowed(status_);
    if (streaming) {
        if (http11) out.append("Transfer-Encoding: chunked\r\n");
    } else if (withBody && !(head && body.empty())) {
        out.append("Content-Length: ");
        appendDecimal(out, body.size());
        out.append("\r\n");
    }
    out.append("\r\n");
    std::string_view parts[3] = {out, {}, {}};
    size_t count = 1;
    std::string chunkEnd;
    if (withBody && !head && !body.empty()) {
        if (streaming && http11) {
            appendChunkSize(out, body.size());
            // The append above has made the string longer and may have moved it, so the view taken
            // earlier must be renewed.
            parts[0] = out;
            chunkEnd = "\r\n";
            parts[1] = body;
            parts[2] = chunkEnd;
            count = 3;
        } else {
            parts[1] = body;
            count = 2;
        }
    }
    if (!transport_->send(std::span<const std::string_view>(parts, count), error)) {
        state_ = AnswerState::Failed;
        close_ = true;
        return false;
    }
    return true;
}

bool Context::write(std::string_view bytes, std::string& error) {
    writeHeaderNow();
    if (state_ == AnswerState::Failed) {
        error = "write on a connection that already failed";
        return false;
    }
    if (state_ != AnswerState::Streaming) {
        // A HEAD body is held at any size so that finish() can state its full length. For other
        // methods, 2000 held bytes plus 48 still fit the 2048, and one byte more starts streaming.
        if (held_.size() + bytes.size() <= kHeldBody || request.method == "HEAD") {
            held_.append(bytes);
            return true;
        }
        // Too long to hold: the answer streams from here on. What was held
        // goes first, then these bytes, without gathering them in one copy.
        std::string first;
        first.swap(held_);
        if (!first.empty()) {
            if (!sendHead(first, true, error)) return false;
            // The state is now Streaming, so this call takes the path below and cannot recurse
            // again.
            return write(bytes, error);
        }
        return sendHead(bytes, true, error);
    }
    // An empty write must send nothing: a chunk of size 0 would end the chunked body early.
    if (!bodyAllowed(status_) || bytes.empty()) return true;
    const bool http11 = speaksHttp11();
    if (!http11) {
        // close_ needs no setting on this path: sendHead() set it when it began streaming to an
        // HTTP/1.0 client.
        if (!transport_->send(bytes, error)) {
            state_ = AnswerState::Failed;
            return false;
        }
        return true;
    }
    std::string size;
    appendChunkSize(size, bytes.size());
    const std::string_view parts[3] = {size, bytes, "\r\n"};
    if (!transport_->send(parts, error)) {
        state_ = AnswerState::Failed;
        close_ = true;
        return false;
    }
    return true;
}

bool Context::finish() {
    std::string ignored;
    if (!headSent()) {
        sendHead(held_, false, ignored);
    } else if (state_ == AnswerState::Streaming) {
        state_ = AnswerState::Complete;
        if (speaksHttp11() && bodyAllowed(status_) && !transport_->send("0\r\n\r\n", ignored))
            state_ = AnswerState::Failed;
    }
    return !close_ && state_ != AnswerState::Failed;
}

bool Context::bindJSON(std::span<const json::TextField> fields) {
    json::Binder binder(fields);
    char buf[16384];
    json::Binder::Step step = json::Binder::Step::NeedMore;
    while (step == json::Binder::Step::NeedMore) {
        long n = transport_->readBody(buf, sizeof buf);
        if (n > 0) {
            size_t consumed = 0;
            step = binder.feed(std::string_view(buf, static_cast<size_t>(n)), consumed);
        } else if (n == 0) {
            step = binder.finish();
        } else {
            step = json::Binder::Step::Failed;
        }
    }
    if (step == json::Binder::Step::Done) return true;
    // Beginning the answer here fixes the 400, so later setStatus() calls from elements that are
    // still unwinding have no effect. If the answer had already begun, its earlier status stands.
    setStatus(400);
    writeHeaderNow();
    recordError(binder.error().empty() ? std::string("the body could not be read") : binder.error(),
                ErrorKind::Binding);
    abort();
    return false;
}

void Context::indentedJSON(int code, std::string indented) {
    setStatus(code);
    const std::string* type = answerHeader("Content-Type");
    if (!type || type->empty()) setHeader("Content-Type", "application/json; charset=utf-8");
    if (!bodyAllowed(code)) {
        writeHeaderNow();
        return;
    }
    std::string error;
    if (!write(indented, error)) {
        recordError(std::move(error), ErrorKind::Private);
        abort();
    }
}

}  // namespace weft
