// An accepted TCP connection as the server's transport: its non-blocking
// socket, the bytes read and not used yet, and the body of the request being
// served. Whenever the socket is not ready, the connection asks its Waiter to
// wait: on the server that suspends the request's fiber until the event loop
// sees the socket ready, so a slow client holds no thread.
//
// The body of one request, as a state (beginBody() sets it, readBody() moves it):
//
//   Done ----------- no body, or the body read to its end
//   Length --------- `remaining_` bytes of a Content-Length body to come  --> Done | Broken
//   Chunked -------- chunks to decode until the last one                   --> ChunkedEnd | Done | Broken
//   ChunkedEnd ----- the last chunk read; decoded bytes still to hand out  --> Done
//   Broken --------- the body cannot be read (client gone, bad coding): every read fails
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "weft/chunked.h"
#include "weft/context.h"
#include "weft/http_parser.h"

namespace weft {

class Connection;
class Engine;

// A growable input buffer that never clears what it will overwrite anyway.
// A worker lends its own to the connection it serves.
class ReadBuffer {
public:
    std::string_view view() const { return {data_.get(), size_}; }
    size_t size() const { return size_; }
    void assign(std::string_view bytes);
    // Room for `n` more bytes at tail(); commit(k) keeps k of them.
    void reserveTail(size_t n);
    char* tail() { return data_.get() + size_; }
    void commit(size_t n) { size_ += n; }
    void dropFront(size_t n);
    // Gives back memory beyond `keep` bytes that a huge request left behind.
    void trim(size_t keep);

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Waits until the connection's socket is ready for `events` (EPOLLIN or
// EPOLLOUT); false when it cannot wait.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual bool wait(Connection& conn, uint32_t events) = 0;
};

class Connection final : public Transport {
public:
    // Takes ownership of the socket. Without a waiter, waits block in poll().
    Connection(int fd, std::string peer, std::string local);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    // Gives up the socket: the caller closes it.
    int releaseSocket();
    const std::string& peer() const { return peer_; }
    void setWaiter(Waiter* waiter) { waiter_ = waiter; }

    // --- buffers: a worker's buffer is lent while it serves the connection --
    void attach(ReadBuffer* buf);
    // Keeps a copy of the unread bytes (only those) and gives the buffer back.
    void detach();
    std::string_view unread() const;
    void consume(size_t n) { pos_ += n; }

    // --- reading requests ----------------------------------------------------
    enum class Next { Request, Canned, Idle, Closed };
    // Reads the next request head into `r` from what has arrived, reading the
    // socket without waiting. Request: the head is consumed and its body
    // begun. Canned: it cannot be read; `canned` names the answer. Idle: no
    // whole head yet. Closed: the client went away.
    Next readRequest(Request& r, Canned& canned);

    // --- Transport ------------------------------------------------------------
    bool send(std::span<const std::string_view> parts, std::string& error) override;
    using Transport::send;
    long readBody(char* out, size_t size) override;
    bool settleBody() override;

private:
    enum class Body { Done, Length, Chunked, ChunkedEnd, Broken };
    enum class Read { Data, Again, Closed };

    void beginBody(const Request& r);
    Read readMore();
    bool waitFor(uint32_t events);
    bool readWaiting();
    long fail();

    int fd_;
    std::string peer_;
    std::string local_;
    Waiter* waiter_ = nullptr;
    std::string pending_;        // unread bytes while no buffer is attached
    ReadBuffer* buf_ = nullptr;  // the serving worker's buffer
    size_t pos_ = 0;             // where the unread bytes begin in buf_
    size_t headSearched_ = 0;    // bytes of the unread ones already searched for a head's end

    Body body_ = Body::Done;
    unsigned long long remaining_ = 0;
    bool continuePending_ = false;  // the client waits for "100 Continue" before it sends the body
    ChunkedDecoder decoder_;
    std::string decoded_;
    size_t decodedPos_ = 0;
};

// Serves the requests the connection has ready, one after another, each
// answered through the engine; returns what the connection needs next.
enum class AfterRequests { Idle, Close, Linger };
AfterRequests serveRequests(Connection& conn, Context& c, const Engine& engine);

}  // namespace weft
