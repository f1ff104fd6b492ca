#include "weft/context.h"

#include <algorithm>
#include <cstdio>

#include "weft/http_date.h"
#include "weft/http_status.h"

namespace weft {
namespace {

void appendDecimal(std::string& out, unsigned long long v) {
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%llu", v);
    out.append(digits, static_cast<size_t>(n));
}

void appendChunkSize(std::string& out, size_t size) {
    char text[24];
    int n = std::snprintf(text, sizeof text, "%zx\r\n", size);
    out.append(text, static_cast<size_t>(n));
}

}  // namespace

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
    if (!begun_) status_ = code;
}

void Context::writeHeaderNow() { begun_ = true; }

void Context::setHeader(std::string_view name, std::string_view value) {
    if (headSent_) return;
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

void Context::reset(Transport* transport) {
    request.clear();
    request.peer.clear();
    chain_ = nullptr;
    index_ = -1;
    status_ = 200;
    begun_ = headSent_ = streaming_ = close_ = failed_ = false;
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
    headSent_ = true;
    begun_ = true;
    const bool http11 = speaksHttp11();
    const bool head = request.method == "HEAD";
    if (!request.keepAlive) close_ = true;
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
        failed_ = true;
        close_ = true;
        return false;
    }
    return true;
}

bool Context::write(std::string_view bytes, std::string& error) {
    begun_ = true;
    if (failed_) {
        error = "write on a connection that already failed";
        return false;
    }
    if (!streaming_) {
        if (held_.size() + bytes.size() <= kHeldBody || request.method == "HEAD") {
            held_.append(bytes);
            return true;
        }
        // Too long to hold: the answer streams from here on. What was held
        // goes first, then these bytes, without gathering them in one copy.
        streaming_ = true;
        std::string first;
        first.swap(held_);
        if (!first.empty()) {
            if (!sendHead(first, true, error)) return false;
            return write(bytes, error);
        }
        return sendHead(bytes, true, error);
    }
    if (!bodyAllowed(status_) || bytes.empty()) return true;
    const bool http11 = speaksHttp11();
    if (!http11) {
        if (!transport_->send(bytes, error)) { failed_ = true; return false; }
        return true;
    }
    std::string size;
    appendChunkSize(size, bytes.size());
    const std::string_view parts[3] = {size, bytes, "\r\n"};
    if (!transport_->send(parts, error)) { failed_ = true; close_ = true; return false; }
    return true;
}

bool Context::finish() {
    begun_ = true;
    std::string ignored;
    if (!headSent_) {
        sendHead(held_, false, ignored);
    } else if (streaming_ && !failed_) {
        const bool http11 = speaksHttp11();
        if (http11 && bodyAllowed(status_)) {
            if (!transport_->send("0\r\n\r\n", ignored)) failed_ = true;
        }
    }
    return !close_ && !failed_;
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
    setStatus(400);
    writeHeaderNow();
    recordError(binder.error().empty() ? std::string("the body could not be read") : binder.error(), ErrorKind::Binding);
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
