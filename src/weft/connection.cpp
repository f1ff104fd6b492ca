/*
 * Moves requests and answers over one non-blocking socket. serveRequests() loops: readRequest()
 * parses a head out of the unread bytes and sets up the body state, the engine answers through
 * send() and readBody(), and the loop goes on while bytes are left over. Input runs from the
 * socket into the lent ReadBuffer, where pos_ marks the consumed part, and chunked bodies pass
 * through decoded_ on their way out. A buffer must be attached before anything is read; detach()
 * saves what is unread for the next attach().
 */
#include "weft/connection.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/errno_text.h"
#include "weft/engine.h"

namespace weft {
namespace {

constexpr size_t kReadChunk = 65536;
// The most of a body the server reads and drops to keep a connection whose
// handler did not read its request's body to the end.
constexpr unsigned long long kDrainLimit = 256 * 1024;

// The system calls, each with its errno taken where it is set. A request
// may move to another thread while it waits (its fiber is resumed by any
// worker), and a caller that read errno itself could be left holding the
// address of the first thread's errno; out of line, each call reads its own.
[[gnu::noinline]] ssize_t recvSome(int fd, char* out, size_t size) {
    ssize_t n = ::recv(fd, out, size, 0);
    return n >= 0 ? n : -errno;
}

[[gnu::noinline]] ssize_t sendSome(int fd, iovec* iov, size_t count) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, whose default
    // action ends the process; with it the call fails with EPIPE.
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    return n >= 0 ? n : -errno;
}

}  // namespace

// --- ReadBuffer --------------------------------------------------------------

void ReadBuffer::assign(std::string_view bytes) {
    size_ = 0;
    reserveTail(bytes.size());
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    size_ = bytes.size();
}

// Grows to at least twice the old capacity, so repeated appends copy little. With 65536 allocated,
// 1000 used and 65536 asked for, 64536 are free and the new capacity is max(131072, 66536) =
// 131072. Growing moves the data, so earlier views and tail pointers become invalid.
void ReadBuffer::reserveTail(size_t n) {
    if (capacity_ - size_ >= n) return;
    size_t cap = std::max(capacity_ * 2, size_ + n);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = cap;
}

void ReadBuffer::dropFront(size_t n) {
    std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
}

void ReadBuffer::trim(size_t keep) {
    if (capacity_ <= keep || size_ > keep) return;
    std::unique_ptr<char[]> smaller(new char[keep]);
    if (size_) std::memcpy(smaller.get(), data_.get(), size_);
    data_ = std::move(smaller);
    capacity_ = keep;
}

// --- Connection ----------------------------------------------------------------

Connection::Connection(int fd, std::string peer, std::string local)
    : fd_(fd), peer_(std::move(peer)), local_(std::move(local)) {}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

int Connection::releaseSocket() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Connection::attach(ReadBuffer* buf) {
    buf_ = buf;
    buf_->assign(pending_);
    // Swapping with a temporary frees the string's memory, which clear() would normally keep.
    std::string().swap(pending_);
    pos_ = 0;
}

void Connection::detach() {
    // headSearched_ stays valid across this copy: it counts from the first unread byte, and the
    // copy starts at that same byte.
    if (pos_ < buf_->size()) pending_.assign(buf_->view().substr(pos_));
    buf_ = nullptr;
}

std::string_view Connection::unread() const { return buf_->view().substr(pos_); }

Connection::Read Connection::readMore() {
    // Moving the unread bytes to the front makes room, but it also invalidates the views unread()
    // gave out before, so callers must fetch a fresh one after a read.
    if (pos_ != 0) {
        buf_->dropFront(pos_);
        pos_ = 0;
    }
    buf_->reserveTail(kReadChunk);
    for (;;) {
        ssize_t n = recvSome(fd_, buf_->tail(), kReadChunk);
        if (n > 0) {
            buf_->commit(static_cast<size_t>(n));
            return Read::Data;
        }
        if (n == 0) return Read::Closed;
        if (n == -EINTR) continue;
        if (n == -EAGAIN || n == -EWOULDBLOCK) return Read::Again;
        return Read::Closed;
    }
}

bool Connection::waitFor(uint32_t events) {
    if (waiter_) return waiter_->wait(*this, events);
    pollfd p{fd_, static_cast<short>(events == EPOLLOUT ? POLLOUT : POLLIN), 0};
    for (;;) {
        int r = ::poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool Connection::readWaiting() {
    for (;;) {
        Read r = readMore();
        if (r == Read::Data) return true;
        if (r == Read::Closed || !waitFor(EPOLLIN)) return false;
    }
}

Connection::Next Connection::readRequest(Request& r, Canned& canned) {
    for (;;) {
        std::string_view bytes = unread();
        // Only new bytes can complete a head: one sent a few bytes at a time
        // is searched once, not again from its start at every piece.
        if (bytes.size() > headSearched_) {
            HeadResult head = parseRequestHead(bytes, r, headSearched_);
            if (head.status == HeadResult::Complete) {
                // The next head starts at a new first unread byte, so the count for this one must
                // not carry over.
                headSearched_ = 0;
                consume(head.consumed);
                r.peer = peer_;
                beginBody(r);
                return Next::Request;
            }
            if (head.status == HeadResult::Failed) {
                headSearched_ = 0;
                canned = head.canned;
                return Next::Canned;
            }
            headSearched_ = bytes.size();
        }
        Read got = readMore();
        // What has arrived stays unread and headSearched_ stays set. If 40 bytes held no whole
        // head and 10 more arrive, the next round parses 50 bytes with 40 marked as searched.
        if (got == Read::Again) return Next::Idle;
        if (got == Read::Closed) return Next::Closed;
    }
}

bool Connection::send(std::span<const std::string_view> parts, std::string& error) {
    iovec iov[8];
    size_t count = 0;
    for (std::string_view part : parts)
        if (!part.empty() && count < 8) iov[count++] = {const_cast<char*>(part.data()), part.size()};
    size_t first = 0;
    while (first < count) {
        ssize_t n = sendSome(fd_, iov + first, count - first);
        if (n >= 0) {
            // A short write may end inside a part. With parts of 100 and 50 bytes and 120 sent,
            // the first is skipped and the second goes on from offset 20 with 30 left.
            auto sent = static_cast<size_t>(n);
            while (first < count && sent >= iov[first].iov_len) sent -= iov[first++].iov_len;
            if (first < count) {
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + sent;
                iov[first].iov_len -= sent;
            }
            continue;
        }
        if (n == -EINTR) continue;
        if ((n == -EAGAIN || n == -EWOULDBLOCK) && waitFor(EPOLLOUT)) continue;
        error = "write tcp " + local_ + "->" + peer_ + ": write: " + text::errnoText(static_cast<int>(-n));
        return false;
    }
    return true;
}

void Connection::beginBody(const Request& r) {
    remaining_ = r.contentLength;
    continuePending_ = r.expectContinue;
    decodedPos_ = 0;
    decoded_.clear();
    switch (r.framing) {
        case BodyFraming::None: body_ = Body::Done; break;
        case BodyFraming::Length: body_ = remaining_ == 0 ? Body::Done : Body::Length; break;
        case BodyFraming::Chunked:
            body_ = Body::Chunked;
            decoder_ = ChunkedDecoder();
            break;
    }
}

long Connection::fail() {
    body_ = Body::Broken;
    return -1;
}

long Connection::readBody(char* out, size_t size) {
    if (body_ == Body::Done) return 0;
    if (body_ == Body::Broken) return -1;
    // The interim answer goes out only on the first read, so a handler that never reads the body
    // leaves the flag set, and settleBody() then refuses to drain.
    if (continuePending_) {
        continuePending_ = false;
        std::string ignored;
        if (!send("HTTP/1.1 100 Continue\r\n\r\n", ignored)) return fail();
    }
    if (body_ == Body::Length) {
        while (unread().empty())
            if (!readWaiting()) return fail();
        // Stops at the body's end even when more has arrived: with size 16384, 500 remaining and
        // 700 unread, 500 are taken and the other 200 stay for the next request.
        size_t n = std::min<unsigned long long>({size, remaining_, unread().size()});
        std::memcpy(out, unread().data(), n);
        consume(n);
        remaining_ -= n;
        if (remaining_ == 0) body_ = Body::Done;
        return static_cast<long>(n);
    }
    // Chunked: decode until there are bytes to hand out or the body ends.
    while (decodedPos_ >= decoded_.size()) {
        if (body_ == Body::ChunkedEnd) {
            body_ = Body::Done;
            return 0;
        }
        decoded_.clear();
        decodedPos_ = 0;
        if (unread().empty() && !readWaiting()) return fail();
        // The enclosing loop covers a feed that consumes input but yields no bytes: returning 0
        // then would look like the end of the body.
        auto step = decoder_.feed(unread(), decoded_);
        consume(step.consumed);
        if (step.failed) return fail();
        if (step.done) body_ = Body::ChunkedEnd;
    }
    size_t n = std::min(size, decoded_.size() - decodedPos_);
    std::memcpy(out, decoded_.data() + decodedPos_, n);
    decodedPos_ += n;
    if (body_ == Body::ChunkedEnd && decodedPos_ >= decoded_.size()) body_ = Body::Done;
    return static_cast<long>(n);
}

bool Connection::settleBody() {
    if (body_ == Body::Done) return true;
    if (body_ == Body::Broken) return false;
    if (continuePending_) return false;  // the client waits for our word: its body never comes
    // A Content-Length body shows at once that it is too long; a chunked one is found out only by
    // the count below, after more than 262144 bytes were dropped.
    if (body_ == Body::Length && remaining_ >= kDrainLimit) return false;
    unsigned long long dropped = 0;
    char sink[4096];
    for (;;) {
        long n = readBody(sink, sizeof sink);
        if (n == 0) return true;
        if (n < 0) return false;
        dropped += static_cast<unsigned long long>(n);
        if (dropped > kDrainLimit) return false;
    }
}

// Requests sent back to back are served in this loop without another trip through the event loop,
// as long as unread bytes remain after an answer. If those bytes are only part of a head and the
// socket has no more, the next readRequest() gives Idle.
AfterRequests serveRequests(Connection& conn, Context& c, const Engine& engine) {
    for (;;) {
        Canned canned = Canned::None;
        switch (conn.readRequest(c.request, canned)) {
            case Connection::Next::Idle: return AfterRequests::Idle;
            case Connection::Next::Closed: return AfterRequests::Close;
            case Connection::Next::Canned: {
                std::string ignored;
                conn.send(cannedAnswer(canned), ignored);
                return AfterRequests::Linger;
            }
            case Connection::Next::Request: break;
        }
        if (!engine.answer(c, conn)) return AfterRequests::Linger;
        // Nothing more has arrived yet: wait in the event loop rather than
        // ask the socket again (a client sends its next request after
        // reading this answer).
        if (conn.unread().empty()) return AfterRequests::Idle;
    }
}

}  // namespace weft
