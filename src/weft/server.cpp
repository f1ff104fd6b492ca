// How a connection is served.
//
// Every accepted socket is non-blocking and registered once in one epoll set
// with EPOLLONESHOT, so at most one worker owns a connection at a time:
//
//   idle (armed in epoll) --readable--> owned by a worker --> reads and
//   answers every complete request it has --> no more bytes: re-armed (idle)
//                                         --> close: removed and freed
//
// An idle connection holds no buffer: a worker reads into its own buffer and
// gives the connection a copy of the unread bytes only when some are left.
// While it owns a connection, a worker waits in poll() for a slow client or
// blocks in the database; a monitor adds workers while every worker is held
// so, and extra workers leave again after a while without work.
#include "weft/server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "text/errno_text.h"
#include "weft/chunked.h"
#include "weft/engine.h"
#include "weft/http_parser.h"
#include "weft/output.h"

namespace weft {
namespace {

constexpr size_t kReadChunk = 65536;
constexpr unsigned long long kDrainLimit = 256 * 1024;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string addressText(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = {0};
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

// Waits until the socket is readable (or writable); no time limit.
bool waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// A worker's input buffer: grows as needed and never clears what it will
// overwrite anyway.
class ReadBuffer {
public:
    std::string_view view() const { return {data_.get(), size_}; }
    size_t size() const { return size_; }
    void assign(std::string_view bytes) {
        size_ = 0;
        append(bytes);
    }
    void append(std::string_view bytes) {
        reserveTail(bytes.size());
        std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    // Room for `n` more bytes at tail(); commit(k) keeps k of them.
    void reserveTail(size_t n) {
        if (capacity_ - size_ >= n) return;
        size_t cap = std::max(capacity_ * 2, size_ + n);
        std::unique_ptr<char[]> bigger(new char[cap]);
        if (size_) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = cap;
    }
    char* tail() { return data_.get() + size_; }
    void commit(size_t n) { size_ += n; }
    void dropFront(size_t n) {
        std::memmove(data_.get(), data_.get() + n, size_ - n);
        size_ -= n;
    }
    // Gives back memory a huge request left behind.
    void trim(size_t keep) {
        if (capacity_ <= keep || size_ > keep) return;
        std::unique_ptr<char[]> smaller(new char[keep]);
        if (size_) std::memcpy(smaller.get(), data_.get(), size_);
        data_ = std::move(smaller);
        capacity_ = keep;
    }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class Connection final : public Transport {
public:
    Connection(int fd, std::string peer, std::string local) : fd_(fd), peer_(std::move(peer)), local_(std::move(local)) {}
    ~Connection() override { ::close(fd_); }

    int fd() const { return fd_; }
    const std::string& peer() const { return peer_; }
    int epoll() const { return epoll_; }
    void setEpoll(int fd) { epoll_ = fd; }

    // The worker's buffer while it owns the connection.
    void attach(ReadBuffer* buf) {
        buf_ = buf;
        buf_->assign(pending_);
        std::string().swap(pending_);
        pos_ = 0;
    }
    void detach() {
        if (pos_ < buf_->size()) pending_.assign(buf_->view().substr(pos_));
        buf_ = nullptr;
    }
    std::string_view unread() const { return buf_->view().substr(pos_); }
    void consume(size_t n) { pos_ += n; }
    void compact() {
        if (pos_ == 0) return;
        buf_->dropFront(pos_);
        pos_ = 0;
    }

    enum class Read { Data, Again, Closed };
    // Reads what the socket has without waiting.
    Read readMore() {
        compact();
        buf_->reserveTail(kReadChunk);
        for (;;) {
            ssize_t n = ::recv(fd_, buf_->tail(), kReadChunk, 0);
            if (n > 0) {
                buf_->commit(static_cast<size_t>(n));
                return Read::Data;
            }
            if (n == 0) return Read::Closed;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Again;
            return Read::Closed;
        }
    }
    // Reads, waiting as long as it takes for the client.
    bool readWaiting() {
        for (;;) {
            Read r = readMore();
            if (r == Read::Data) return true;
            if (r == Read::Closed) return false;
            if (!waitFor(fd_, POLLIN)) return false;
        }
    }

    // --- Transport ---------------------------------------------------------
    bool send(std::span<const std::string_view> parts, std::string& error) override {
        iovec iov[8];
        size_t count = 0;
        for (std::string_view part : parts)
            if (!part.empty() && count < 8) iov[count++] = {const_cast<char*>(part.data()), part.size()};
        size_t first = 0;
        while (first < count) {
            msghdr msg{};
            msg.msg_iov = iov + first;
            msg.msg_iovlen = count - first;
            ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
            if (n >= 0) {
                auto sent = static_cast<size_t>(n);
                while (first < count && sent >= iov[first].iov_len) sent -= iov[first++].iov_len;
                if (first < count) {
                    iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + sent;
                    iov[first].iov_len -= sent;
                }
                continue;
            }
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT)) continue;
            error = "write tcp " + local_ + "->" + peer_ + ": write: " + text::errnoText(errno);
            return false;
        }
        return true;
    }
    using Transport::send;

    long readBody(char* out, size_t size) override {
        if (bodyDone_) return 0;
        if (bodyBroken_) return -1;
        if (expectContinue_ && !continueSent_) {
            continueSent_ = true;
            std::string ignored;
            if (!send("HTTP/1.1 100 Continue\r\n\r\n", ignored)) return fail();
        }
        if (framing_ == BodyFraming::Length) {
            while (unread().empty())
                if (!readWaiting()) return fail();
            size_t n = std::min<unsigned long long>({size, remaining_, unread().size()});
            std::memcpy(out, unread().data(), n);
            consume(n);
            remaining_ -= n;
            if (remaining_ == 0) bodyDone_ = true;
            return static_cast<long>(n);
        }
        // chunked
        while (decodedPos_ >= decoded_.size()) {
            decoded_.clear();
            decodedPos_ = 0;
            if (unread().empty() && !readWaiting()) return fail();
            auto step = decoder_.feed(unread(), decoded_);
            consume(step.consumed);
            if (step.failed) return fail();
            if (step.done && decoded_.empty()) {
                bodyDone_ = true;
                return 0;
            }
            if (step.done) chunkedEnded_ = true;
        }
        size_t n = std::min(size, decoded_.size() - decodedPos_);
        std::memcpy(out, decoded_.data() + decodedPos_, n);
        decodedPos_ += n;
        if (chunkedEnded_ && decodedPos_ >= decoded_.size()) bodyDone_ = true;
        return static_cast<long>(n);
    }

    bool settleBody() override {
        if (bodyDone_ || framing_ == BodyFraming::None) return true;
        if (bodyBroken_) return false;
        if (expectContinue_ && !continueSent_) return false;  // the client waits for our word; never read
        if (framing_ == BodyFraming::Length && remaining_ >= kDrainLimit) return false;
        unsigned long long dropped = 0;
        char sink[16384];
        for (;;) {
            long n = readBody(sink, sizeof sink);
            if (n == 0) return true;
            if (n < 0) return false;
            dropped += static_cast<unsigned long long>(n);
            if (dropped > kDrainLimit) return false;
        }
    }

    void beginBody(const Request& r) {
        framing_ = r.framing;
        remaining_ = r.contentLength;
        bodyDone_ = framing_ == BodyFraming::None || (framing_ == BodyFraming::Length && remaining_ == 0);
        bodyBroken_ = false;
        expectContinue_ = r.expectContinue;
        continueSent_ = false;
        chunkedEnded_ = false;
        decoder_ = ChunkedDecoder();
        decoded_.clear();
        decodedPos_ = 0;
    }

private:
    long fail() {
        bodyBroken_ = true;
        return -1;
    }

    int fd_;
    int epoll_ = -1;  // the epoll set of the connection's shard
    std::string peer_;
    std::string local_;
    std::string pending_;        // unread bytes while no worker owns the connection
    ReadBuffer* buf_ = nullptr;  // the owning worker's buffer
    size_t pos_ = 0;

    BodyFraming framing_ = BodyFraming::None;
    unsigned long long remaining_ = 0;
    bool bodyDone_ = true, bodyBroken_ = false, expectContinue_ = false, continueSent_ = false, chunkedEnded_ = false;
    ChunkedDecoder decoder_;
    std::string decoded_;
    size_t decodedPos_ = 0;
};

// Whether bytes from `from` on (with the two before it) hold an empty line
// after a line end: a complete head always ends so.
bool headEndAfter(std::string_view bytes, size_t from) {
    size_t start = from > 2 ? from - 2 : 0;
    for (size_t i = bytes.find('\n', start); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return true;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return true;
    }
    return false;
}

// Closing after an answer while the client may still be sending: stop our
// side first and read a little, so the client sees the answer instead of a
// reset.
void lingerClose(Connection* conn) {
    ::shutdown(conn->fd(), SHUT_WR);
    char sink[16384];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    size_t total = 0;
    for (;;) {
        ssize_t n = ::recv(conn->fd(), sink, sizeof sink, 0);
        if (n == 0) break;
        if (n > 0) {
            total += static_cast<size_t>(n);
            if (total > (4u << 20)) break;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{conn->fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    }
    delete conn;
}

}  // namespace

unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

namespace {

class Server {
public:
    Server(Engine& engine) : engine_(engine) {
        unsigned count = std::max(2u, usableCpus());
        for (unsigned i = 0; i < count; ++i) {
            auto shard = std::make_unique<Shard>();
            shard->epoll = ::epoll_create1(EPOLL_CLOEXEC);
            shards_.push_back(std::move(shard));
        }
    }

    void start() {
        for (auto& shard : shards_) spawn(*shard);
        std::thread([this] { monitor(); }).detach();
    }

    // Hands a new connection to the next shard in turn.
    void add(Connection* conn) {
        Shard& shard = *shards_[next_++ % shards_.size()];
        conn->setEpoll(shard.epoll);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.ptr = conn;
        if (::epoll_ctl(shard.epoll, EPOLL_CTL_ADD, conn->fd(), &ev) != 0) delete conn;
    }

private:
    struct Worker {
        std::atomic<int64_t> busySince{0};  // 0 while waiting for work
        std::atomic<pid_t> tid{0};
    };

    // Connections are spread over shards, each an epoll set with workers of
    // its own (one to start with, as many shards as CPUs), so that workers
    // do not all contend for one epoll set's lock.
    struct Shard {
        int epoll = -1;
        std::mutex lock;  // guards workers
        std::vector<Worker*> workers;
        std::atomic<unsigned> total{0};
    };

    void spawn(Shard& shard) {
        auto* w = new Worker();
        {
            std::lock_guard<std::mutex> guard(shard.lock);
            shard.workers.push_back(w);
        }
        ++shard.total;
        std::thread([this, &shard, w] { work(shard, *w); }).detach();
    }

    void work(Shard& shard, Worker& self) {
        self.tid.store(static_cast<pid_t>(::gettid()));
        ReadBuffer buf;
        buf.reserveTail(kReadChunk * 2);
        epoll_event events[1];
        for (;;) {
            int n = ::epoll_wait(shard.epoll, events, 1, 10000);
            if (n == 0) {
                // Extra workers leave once work is scarce again.
                unsigned t = shard.total.load();
                if (t > 1 && shard.total.compare_exchange_strong(t, t - 1)) break;
                continue;
            }
            if (n < 0) continue;
            self.busySince.store(nowNs());
            auto* conn = static_cast<Connection*>(events[0].data.ptr);
            serveConnection(self, conn, buf);
            self.busySince.store(0);
            buf.trim(kReadChunk * 4);
        }
        std::lock_guard<std::mutex> guard(shard.lock);
        for (auto it = shard.workers.begin(); it != shard.workers.end(); ++it) {
            if (*it == &self) {
                shard.workers.erase(it);
                break;
            }
        }
        delete &self;
    }

    // Adds workers to a shard while all of its workers are held in long
    // calls (a database lock, a slow client), so that its other connections
    // are never starved. A worker counts as held when it has been on one
    // request for over 1 ms and is asleep; one that is merely busy or waiting
    // for a CPU is not, so a loaded machine gets no more threads than it has
    // CPUs.
    void monitor() {
        std::vector<pid_t> suspects;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            int64_t now = nowNs();
            for (auto& shard : shards_) {
                bool anyIdle = false;
                suspects.clear();
                {
                    std::lock_guard<std::mutex> guard(shard->lock);
                    for (Worker* w : shard->workers) {
                        int64_t since = w->busySince.load();
                        if (since == 0) {
                            anyIdle = true;
                            break;
                        }
                        if (now - since > 1'000'000) suspects.push_back(w->tid.load());
                    }
                }
                if (anyIdle) continue;
                unsigned held = 0;
                for (pid_t tid : suspects)
                    if (asleep(tid)) ++held;
                // Twice as many again: the requests queued behind a held
                // worker are often held the same way (all waiting on one
                // lock), and each round of growth costs a tick. At most 8 per
                // shard and tick, so that every shard is looked at soon.
                for (unsigned i = 0; i < std::min(2 * held, 8u); ++i) spawn(*shard);
            }
        }
    }

    // Whether the thread waits in a call that can last: for a client
    // (poll), for the database's busy timeout (a timed sleep), or on a
    // stream that does not drain (read, write, send). A thread waiting on a
    // lock (futex) or running does not count: those waits are short, and
    // more threads would only make them longer. Read from /proc.
    static bool asleep(pid_t tid) {
        char text[512];
        // Its state first: "S" is an interruptible sleep; "D" (a kernel lock,
        // such as a busy log file's) and "R" do not count.
        if (!readTaskFile(tid, "stat", text, sizeof text)) return false;
        const char* paren = std::strrchr(text, ')');  // the name may hold blanks and parentheses
        if (!paren || paren[1] != ' ' || paren[2] != 'S') return false;
        if (!readTaskFile(tid, "syscall", text, sizeof text)) return false;
        char* end = nullptr;
        long call = std::strtol(text, &end, 10);
        if (end == text) return false;  // "running"
        switch (call) {
            case SYS_poll: case SYS_ppoll: case SYS_select: case SYS_pselect6:
            case SYS_nanosleep: case SYS_clock_nanosleep:
            case SYS_read: case SYS_write: case SYS_sendmsg: case SYS_sendto: case SYS_recvfrom:
                return true;
            default:
                return false;
        }
    }

    static bool readTaskFile(pid_t tid, const char* name, char* text, size_t size) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(tid), name);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ssize_t n = ::read(fd, text, size - 1);
        ::close(fd);
        if (n <= 0) return false;
        text[n] = 0;
        return true;
    }

    void rearm(Connection* conn) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.ptr = conn;
        if (::epoll_ctl(conn->epoll(), EPOLL_CTL_MOD, conn->fd(), &ev) != 0) delete conn;
    }

    // Serves every request the connection has ready; then re-arms or closes it.
    void serveConnection(Worker& self, Connection* conn, ReadBuffer& buf) {
        conn->attach(&buf);
        for (;;) {
            Context* c = engine_.acquire();
            c->reset(conn);
            HeadResult head{HeadResult::Incomplete, 0, Canned::None};
            // The head is read whole only once its end can be there: a client
            // that sends it a few bytes at a time must not make us rescan
            // everything it sent before.
            size_t searched = 0;
            for (;;) {
                std::string_view unread = conn->unread();
                if (!unread.empty() && (headEndAfter(unread, searched) || unread.size() >= kMaxHeadBytes)) {
                    head = parseRequestHead(unread, c->request);
                    if (head.status != HeadResult::Incomplete) break;
                }
                searched = unread.size();
                Connection::Read r = conn->readMore();
                if (r == Connection::Read::Again) break;
                if (r == Connection::Read::Closed) {
                    engine_.release(c);
                    delete conn;
                    return;
                }
            }
            if (head.status == HeadResult::Incomplete) {
                engine_.release(c);
                conn->detach();
                rearm(conn);
                return;
            }
            if (head.status == HeadResult::Failed) {
                engine_.release(c);
                std::string ignored;
                conn->send(cannedAnswer(head.canned), ignored);
                conn->detach();
                lingerClose(conn);
                return;
            }
            self.busySince.store(nowNs());
            conn->consume(head.consumed);
            c->request.peer = conn->peer();
            conn->beginBody(c->request);
            bool keep = answer(*c);
            engine_.release(c);
            if (!keep) {
                conn->detach();
                lingerClose(conn);
                return;
            }
            // Nothing more has arrived yet: wait in epoll rather than ask the
            // socket again (a client sends its next request after reading
            // this answer).
            if (conn->unread().empty()) {
                conn->detach();
                rearm(conn);
                return;
            }
        }
    }

    // Answers one request; false when the connection must close after it.
    bool answer(Context& c) {
        Request& r = c.request;
        if (r.expectFailed) {
            r.keepAlive = false;
            c.setStatus(417);
            c.finish();
            return false;
        }
        // The server-wide OPTIONS request is the server's own: 200, no body.
        if (!(r.method == "OPTIONS" && r.target == "*")) {
            engine_.route(c);
            if (r.rawQuery.find(';') != std::string::npos) {
                serverLog("http: URL query contains semicolon, which is no longer a supported separator; "
                          "parts of the query may be stripped when parsed; see README.md#query-semicolons");
            }
        }
        bool keep = c.finish();
        return keep && r.keepAlive && !r.closeAfter;
    }

    Engine& engine_;
    std::vector<std::unique_ptr<Shard>> shards_;
    size_t next_ = 0;  // only the accepting thread adds connections
};

int listenBacklog() {
    std::ifstream f("/proc/sys/net/core/somaxconn");
    long n = 0;
    if (f >> n && n > 0) return n > 65535 ? 65535 : static_cast<int>(n);
    return 128;
}

void tuneConnection(int fd) {
    int on = 1, idle = 15, interval = 15;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

enum class AcceptFailure { RetryNow, RetryLater, Fatal };

AcceptFailure classify(int error) {
    switch (error) {
        case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
        case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EAGAIN:
            return AcceptFailure::RetryNow;
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNRESET: case ETIMEDOUT:
            return AcceptFailure::RetryLater;
        default:
            return AcceptFailure::Fatal;
    }
}

}  // namespace

std::string serve(Engine& engine, std::string_view address) {
    size_t colon = address.rfind(':');
    std::string host(address.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::string port(colon == std::string_view::npos ? address : address.substr(colon + 1));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        return "listen tcp: lookup " + host + ": " + (rc == EAI_SYSTEM ? text::errnoText(errno) : std::string(gai_strerror(rc)));
    }
    const addrinfo* chosen = found;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    std::string listenText = addressText(chosen->ai_addr);
    std::string prefix = "listen tcp " + listenText + ": ";
    int fd = ::socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        freeaddrinfo(found);
        return prefix + "socket: " + text::errnoText(errno);
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, chosen->ai_addr, chosen->ai_addrlen) != 0) {
        std::string error = prefix + "bind: " + text::errnoText(errno);
        freeaddrinfo(found);
        ::close(fd);
        return error;
    }
    freeaddrinfo(found);
    if (::listen(fd, listenBacklog()) != 0) {
        std::string error = prefix + "listen: " + text::errnoText(errno);
        ::close(fd);
        return error;
    }

    auto* server = new Server(engine);  // lives as long as the process
    server->start();
    std::chrono::milliseconds pause(0);
    for (;;) {
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        int conn = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (conn < 0) {
            int error = errno;
            AcceptFailure kind = classify(error);
            if (kind == AcceptFailure::RetryNow) continue;
            std::string message = "accept tcp " + listenText + ": accept4: " + text::errnoText(error);
            if (kind == AcceptFailure::Fatal) return message;
            pause = pause.count() == 0 ? std::chrono::milliseconds(5) : std::min(pause * 2, std::chrono::milliseconds(1000));
            std::string shown = pause.count() >= 1000 ? "1s" : std::to_string(pause.count()) + "ms";
            serverLog("http: Accept error: " + message + "; retrying in " + shown);
            std::this_thread::sleep_for(pause);
            continue;
        }
        pause = std::chrono::milliseconds(0);
        tuneConnection(conn);
        sockaddr_storage local{};
        socklen_t localLen = sizeof local;
        ::getsockname(conn, reinterpret_cast<sockaddr*>(&local), &localLen);
        server->add(new Connection(conn, addressText(reinterpret_cast<sockaddr*>(&peer)),
                                   addressText(reinterpret_cast<sockaddr*>(&local))));
    }
}

}  // namespace weft
