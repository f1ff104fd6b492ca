// The connection pool behind a handle, private to the SQL layer.
//
// A pooled connection's life. Each transition is made under the connection's
// own lock and checked (SQL_ASSERT) by the function that makes it.
//
//   (opening) --Pool::take(), the driver's open succeeds-->   InUse
//   Idle      --Pool::take(), the most recent idle first-->   InUse
//   InUse     --Pool::giveBack(), deferred ones finalized-->  Idle
//   Idle      --Pool::giveBack() with 2 idle, or ~Pool()-->   Closed
//
// A failed opening makes no Conn at all and counts one fewer open connection.
//
// Who may call SQLite on a connection: while it is InUse, the holder of its
// Lease alone, with no lock (nothing else touches an InUse connection: a
// release defers its finalization to the holder's give-back); while it is
// Idle or being closed, whoever holds its lock (a release finalizing there,
// the closer). So one thread at a time uses each SQLite connection, which is
// why it is opened without SQLite's own mutex, and no lock is held across a
// step that may wait on the busy timeout. The pool's lock guards only the idle
// list; it is never held together with a connection's lock, nor across a
// call into SQLite.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sql.h"

// The pool checks its own invariants in every build that does not turn them
// off: the test builds keep them, whatever their optimisation level.
#ifdef SQL_NO_CHECKS
#define SQL_ASSERT(cond) ((void)0)
#else
#define SQL_ASSERT(cond) ((cond) ? (void)0 : ::sql::detail::assertFailed(#cond, __FILE__, __LINE__))
#endif

namespace sql::detail {

// Reports a broken invariant of the pool on standard error and aborts.
[[noreturn]] void assertFailed(const char* cond, const char* file, int line);

// A lock held for a few instructions at a time by many threads: one that finds
// it taken spins a little before it sleeps, so that the usual brief contention
// costs no futex call (glibc's adaptive mutex).
class BriefMutex {
public:
    BriefMutex();
    ~BriefMutex() { pthread_mutex_destroy(&m_); }
    BriefMutex(const BriefMutex&) = delete;
    BriefMutex& operator=(const BriefMutex&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }

private:
    pthread_mutex_t m_;
};

enum class ConnState { InUse, Idle, Closed };

struct Conn {
    BriefMutex mu;                        // guards state and deferred; see above for SQLite calls
    Connection handle;                    // see above for who may use it
    ConnState state = ConnState::InUse;   // guarded by mu
    std::vector<sqlite3_stmt*> deferred;  // finalizations the holder runs when it gives the connection back
};

class Pool {
public:
    Pool(Driver driver, std::string dataSource);
    // Closes the idle connections; none may be in use any more.
    ~Pool();

    // Takes a connection for one operation: the idle one given back last, or a
    // newly opened one. The opening's error otherwise, with nothing counted.
    Error take(Lease& out);

    // Gives the connection back after an operation, whatever it met: runs its
    // deferred finalizations, then keeps it idle or closes it. Called by Lease.
    void giveBack(std::shared_ptr<Conn> conn);

    PoolStats stats() const;

private:
    static constexpr size_t kMaxIdle = 2;

    mutable BriefMutex mu_;  // guards idle_ alone
    Driver driver_;
    const std::string dataSource_;
    std::vector<std::shared_ptr<Conn>> idle_;  // the most recent last
    std::atomic<int> numOpen_{0};              // idle, in use or being opened
    std::atomic<std::int64_t> opened_{0};
};

// Prepares the first statement of the text on a connection the caller leases.
Error prepareOn(Lease& lease, std::string_view sql, sqlite3_stmt*& out);

// Finalizes a statement prepared on the connection, which the caller does not
// lease: at once when the connection is idle, by its holder when it comes back
// when it is in use, not at all when it is closed (closing finalized it).
Error finalizeOn(Conn& conn, sqlite3_stmt* stmt);

}  // namespace sql::detail
