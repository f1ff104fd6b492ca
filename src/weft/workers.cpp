#include "weft/workers.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "text/errno_text.h"
#include "weft/closer.h"
#include "weft/connection.h"
#include "weft/engine.h"
#include "weft/fiber.h"
#include "weft/output.h"
#include "weft/thread.h"

namespace weft {
namespace {

constexpr size_t kReadChunk = 65536;
// Idle fibers a worker keeps for its next requests; more are given back.
constexpr size_t kSpareFibers = 4;
// An extra worker leaves after this long without work.
constexpr int kIdleWorkerMs = 10000;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The CPUs this process may run on (its affinity mask, not the machine's).
unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Workers come and go as shards grow and shrink; left alone, the C library
// would give many of them a memory arena of their own and keep each one's
// free memory, so there are as many arenas as CPUs. And a fixed threshold
// for mapping large blocks on their own: a long answer's memory then goes
// back to the system when it is freed, instead of the library raising the
// threshold and keeping the next ones in its heaps.
void tuneMemory(unsigned cpus) {
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, cpus)));
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

struct Shard;
struct RequestFiber;

// A connection as the workers hold it: the transport, and the fiber parked
// on it while its request waits for the client.
struct Client {
    Client(int fd, std::string peer, std::string local, Shard& s)
        : conn(fd, std::move(peer), std::move(local)), shard(s) {}
    Connection conn;
    Shard& shard;
    RequestFiber* parked = nullptr;
    // Written before the socket is armed and read after its event is taken:
    // the thread that takes the event sees everything the arming thread did.
    std::atomic<int> handoff{0};
};

// A fiber with the request context its requests are served with.
struct RequestFiber final : Waiter {
    explicit RequestFiber(Fiber* f) : fiber(f) {}
    ~RequestFiber() override { delete fiber; }

    // On the fiber: parks it until the worker loop sees the socket ready.
    bool wait(Connection&, uint32_t events) override {
        wants = events;
        fiber->suspend();
        return !waitFailed;
    }

    static void run(void* self) {
        auto& rf = *static_cast<RequestFiber*>(self);
        rf.after = serveRequests(rf.client->conn, rf.context, *rf.engine);
    }

    Fiber* fiber;
    Context context;
    const Engine* engine = nullptr;
    Client* client = nullptr;
    AfterRequests after = AfterRequests::Idle;
    uint32_t wants = 0;
    bool waitFailed = false;
    bool sendingLong = false;  // an answer of this run outgrew the socket's buffer
};

struct Worker {
    std::atomic<int64_t> busySince{0};  // 0 while waiting for work
    std::atomic<pid_t> tid{0};
    Shard* shard = nullptr;
    ReadBuffer buf;
    std::vector<RequestFiber*> spare;
};

struct Shard {
    int epoll = -1;
    Workers::State* state = nullptr;
    std::mutex lock;  // guards workers
    std::vector<Worker*> workers;
    std::atomic<unsigned> total{0};
};

}  // namespace

struct Workers::State {
    const Engine* engine;
    Closer* closer;
    std::vector<std::unique_ptr<Shard>> shards;
    // Set while workers or fibers cannot be had; the server log says so
    // once for each such stretch.
    std::atomic<bool> threadsFailing{false};
    std::atomic<bool> fibersFailing{false};
};

namespace {

void work(void* self);

// Adds a worker to the shard; when no thread can be had, the shard carries
// on with the workers it has, and the server log notes it once.
bool spawn(Shard& shard) {
    auto* w = new Worker();
    w->shard = &shard;
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.workers.push_back(w);
    }
    ++shard.total;
    std::string error;
    if (startThread(serverThreadStackSize(), &work, w, error)) {
        shard.state->threadsFailing.store(false);
        return true;
    }
    --shard.total;
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.workers.erase(std::find(shard.workers.begin(), shard.workers.end(), w));
    }
    delete w;
    if (!shard.state->threadsFailing.exchange(true))
        serverLog("http: cannot start a worker thread: " + error + "; requests wait for the workers there are");
    return false;
}

RequestFiber* takeFiber(Worker& w) {
    if (!w.spare.empty()) {
        RequestFiber* rf = w.spare.back();
        w.spare.pop_back();
        return rf;
    }
    Workers::State& state = *w.shard->state;
    Fiber* fiber = Fiber::create(requestStackSize());
    if (!fiber) {
        if (!state.fibersFailing.exchange(true))
            serverLog("http: cannot make room for a request: out of memory; closing connections meanwhile");
        return nullptr;
    }
    state.fibersFailing.store(false);
    auto* rf = new RequestFiber(fiber);
    rf->engine = state.engine;
    return rf;
}

void giveBack(Worker& w, RequestFiber* rf) {
    rf->client = nullptr;
    if (w.spare.size() < kSpareFibers) w.spare.push_back(rf);
    else delete rf;
}

// Arms the socket for its next event; false when it cannot be.
bool arm(Client* client, uint32_t events) {
    client->handoff.store(1, std::memory_order_release);
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.ptr = client;
    return ::epoll_ctl(client->shard.epoll, EPOLL_CTL_MOD, client->conn.fd(), &ev) == 0;
}

// Runs the connection's fiber (a new one, or the one parked on it) until it
// parks again or is done with the connection.
void serve(Worker& w, Client* client) {
    RequestFiber* rf = client->parked;
    client->parked = nullptr;
    if (!rf) {
        rf = takeFiber(w);
        if (!rf) {
            delete client;
            return;
        }
        rf->client = client;
        rf->waitFailed = false;
        client->conn.setWaiter(rf);
        rf->fiber->start(&RequestFiber::run, rf);
    }
    for (;;) {
        client->conn.attach(&w.buf);
        bool returned = rf->fiber->resume();
        client->conn.detach();
        if (returned) break;
        // Parked on a wait for the client: it keeps only the stack it uses.
        rf->fiber->releaseUnusedStack();
        if (rf->wants == EPOLLOUT && !rf->sendingLong) {
            // A long answer is being sent: what it was made from has been
            // freed, but the C library keeps free memory in its heaps.
            // Given back now, a client that does not read holds only its
            // answer, and the process shrinks once long answers are over.
            rf->sendingLong = true;
            ::malloc_trim(0);
        }
        client->parked = rf;
        if (arm(client, rf->wants)) return;
        // The wait cannot happen: let the request see it fail and end.
        client->parked = nullptr;
        rf->waitFailed = true;
    }
    AfterRequests after = rf->after;
    rf->sendingLong = false;
    giveBack(w, rf);
    switch (after) {
        case AfterRequests::Idle:
            if (arm(client, EPOLLIN)) return;
            delete client;
            return;
        case AfterRequests::Close: delete client; return;
        case AfterRequests::Linger: {
            Closer& closer = *client->shard.state->closer;
            int fd = client->conn.releaseSocket();
            delete client;
            closer.close(fd);
            return;
        }
    }
}

void work(void* self) {
    Worker& w = *static_cast<Worker*>(self);
    Shard& shard = *w.shard;
    w.tid.store(static_cast<pid_t>(::gettid()));
    w.buf.reserveTail(kReadChunk * 2);
    epoll_event events[1];
    for (;;) {
        int n = ::epoll_wait(shard.epoll, events, 1, kIdleWorkerMs);
        if (n == 0) {
            // Extra workers leave once work is scarce again.
            unsigned t = shard.total.load();
            if (t > 1 && shard.total.compare_exchange_strong(t, t - 1)) break;
            continue;
        }
        if (n < 0) continue;
        auto* client = static_cast<Client*>(events[0].data.ptr);
        client->handoff.load(std::memory_order_acquire);
        w.busySince.store(nowNs());
        serve(w, client);
        w.busySince.store(0);
        w.buf.trim(kReadChunk * 4);
    }
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.workers.erase(std::find(shard.workers.begin(), shard.workers.end(), &w));
    }
    for (RequestFiber* rf : w.spare) delete rf;
    delete &w;
}

bool readTaskFile(pid_t tid, const char* name, char* text, size_t size) {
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

// Whether the thread waits in a call that can last: the database's busy
// timeout (a timed sleep) or a stream that does not drain (read, write). A
// thread waiting on a lock (futex) or running does not count: those waits
// are short, and more threads would only make them longer. Waits for
// clients never hold a thread. Read from /proc.
bool heldInLongCall(pid_t tid) {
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
        case SYS_nanosleep:
        case SYS_clock_nanosleep:
        case SYS_read:
        case SYS_write: return true;
        default: return false;
    }
}

// Adds workers to a shard while all of its workers are held in long calls,
// so that its other connections are never starved. A worker counts as held
// when it has been on one connection for over 1 ms and is asleep in such a
// call; one that is merely busy or waiting for a CPU is not, so a loaded
// machine gets no more threads than it has CPUs.
void monitor(void* arg) {
    auto& state = *static_cast<Workers::State*>(arg);
    std::vector<pid_t> suspects;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int64_t now = nowNs();
        for (auto& shard : state.shards) {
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
                if (heldInLongCall(tid)) ++held;
            // Twice as many again: the requests queued behind a held worker
            // are often held the same way (all waiting on one lock), and
            // each round of growth costs a tick. At most 8 per shard and
            // tick, so that every shard is looked at soon.
            for (unsigned i = 0; i < std::min(2 * held, 8u); ++i)
                if (!spawn(*shard)) break;
        }
    }
}

}  // namespace

Workers* Workers::start(const Engine& engine, Closer& closer, std::string& error) {
    unsigned cpus = usableCpus();
    tuneMemory(cpus);
    auto* state = new State{&engine, &closer, {}, {}, {}};
    for (unsigned i = 0; i < std::max(2u, cpus); ++i) {
        auto shard = std::make_unique<Shard>();
        shard->epoll = ::epoll_create1(EPOLL_CLOEXEC);
        shard->state = state;
        if (shard->epoll < 0) {
            error = "http: epoll_create1: " + text::errnoText(errno);
            break;
        }
        if (!spawn(*shard)) {
            ::close(shard->epoll);
            error = "http: cannot start a worker thread";  // the server log has the reason
            break;
        }
        state->shards.push_back(std::move(shard));
    }
    if (state->shards.empty()) return nullptr;
    if (!startThread(serverThreadStackSize(), &monitor, state, error))
        serverLog("http: cannot start the worker monitor: " + error + "; workers are not added while held");
    return new Workers(state);
}

void Workers::add(int fd, std::string peer, std::string local) {
    Shard& shard = *state_->shards[next_++ % state_->shards.size()];
    auto* client = new Client(fd, std::move(peer), std::move(local), shard);
    client->handoff.store(1, std::memory_order_release);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = client;
    if (::epoll_ctl(shard.epoll, EPOLL_CTL_ADD, fd, &ev) != 0) delete client;
}

}  // namespace weft
