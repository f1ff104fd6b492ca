/*
 * Closes sockets late, on one thread, so that input still arriving is read and dropped first.
 * close() queues a descriptor under the lock and wakes the thread through an eventfd; the thread
 * moves it into its epoll set and list, drains it when readable, and finishes it at end of stream,
 * on an error, past the byte limit or at the deadline. After the handover only that thread touches
 * the socket and the list, so neither needs the lock.
 */
#include "weft/closer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "text/errno_text.h"
#include "weft/thread.h"

namespace weft {
namespace {

constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr size_t kDrainBytes = 4u << 20;

using Clock = std::chrono::steady_clock;

}  // namespace

struct Closer::Lingering {
    int fd;
    Clock::time_point deadline;
    size_t drained = 0;
    Lingering* prev = nullptr;
    Lingering* next = nullptr;
};

Closer* Closer::start(std::string& error) {
    auto* closer = new Closer();
    closer->epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    closer->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (closer->epoll_ < 0 || closer->wake_ < 0) {
        error = "http: cannot set up the closing drain: " + text::errnoText(errno);
        return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    // A null pointer marks the eventfd; sockets carry their Lingering.
    ev.data.ptr = nullptr;
    ::epoll_ctl(closer->epoll_, EPOLL_CTL_ADD, closer->wake_, &ev);
    if (!startThread(serverThreadStackSize(), &Closer::loop, closer, error)) {
        error = "http: cannot start the closing drain's thread: " + error;
        return nullptr;
    }
    return closer;
}

// `fd` must be non-blocking: drain() reads until EAGAIN, and a blocking recv would stall all the
// other sockets.
void Closer::close(int fd) {
    ::shutdown(fd, SHUT_WR);
    bool wake;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only a push into an empty queue needs a wake-up, as the thread takes the whole queue at
        // once.
        wake = incoming_.empty();
        incoming_.push_back(fd);
    }
    if (wake) {
        uint64_t one = 1;
        ssize_t ignored = ::write(wake_, &one, sizeof one);
        (void)ignored;
    }
}

void Closer::loop(void* self) {
    auto& c = *static_cast<Closer*>(self);
    epoll_event events[64];
    for (;;) {
        int timeout = -1;
        if (c.head_) {
            // Rounded up: a wait cut short of the deadline would spin with zero timeouts until it
            // passed.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(c.head_->deadline - Clock::now()).count();
            timeout = left < 0 ? 0 : static_cast<int>(left);
        }
        int n = ::epoll_wait(c.epoll_, events, 64, timeout);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr) c.drain(static_cast<Lingering*>(events[i].data.ptr));
            else c.takeIncoming();
        }
        // Each socket gets the same drain time, so the list is in deadline order and the check
        // stops at the first one not yet due.
        auto now = Clock::now();
        while (c.head_ && c.head_->deadline <= now) c.finish(c.head_);
    }
}

void Closer::takeIncoming() {
    uint64_t count;
    // Resets the eventfd before the swap; in the other order, a wake-up sent in between would be
    // lost and its socket left queued.
    ssize_t ignored = ::read(wake_, &count, sizeof count);
    (void)ignored;
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> guard(lock_);
        fds.swap(incoming_);
    }
    auto deadline = Clock::now() + kDrainTime;
    for (int fd : fds) {
        auto* l = new Lingering{fd, deadline};
        l->prev = tail_;
        (tail_ ? tail_->next : head_) = l;
        tail_ = l;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = l;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) finish(l);
    }
}

void Closer::drain(Lingering* l) {
    char sink[16384];
    for (;;) {
        ssize_t n = ::recv(l->fd, sink, sizeof sink, 0);
        if (n > 0) {
            l->drained += static_cast<size_t>(n);
            if (l->drained > kDrainBytes) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break;  // the client closed, or the connection broke
    }
    finish(l);
}

void Closer::finish(Lingering* l) {
    (l->prev ? l->prev->next : head_) = l->next;
    (l->next ? l->next->prev : tail_) = l->prev;
    ::close(l->fd);  // leaves the epoll set with it
    delete l;
}

}  // namespace weft
