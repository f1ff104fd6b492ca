// The connection pool behind a handle, private to the SQL layer.
//
// A pooled connection's life. Every transition after its opening is made under
// the pool's lock.
//
//   (opening) --take(), the driver's open succeeds-->     InUse
//   InUse     --giveBack(), fewer than 2 idle-->          Idle
//   Idle      --take(), the most recent idle first-->     InUse
//   InUse     --giveBack(), 2 already idle-->             Closed
//   Idle      --~Pool()-->                                Closed
//
// A failed opening makes no Conn at all and counts one fewer open connection.
// A Closed Conn's SQLite connection has been closed, which finalized every
// statement still prepared on it; a statement pairing with it has nothing left
// to finalize. Lock order: the pool's lock, then a connection's lock; the
// pool's lock is never held while opening, preparing or stepping.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sql.h"

namespace sql::detail {

enum class ConnState { InUse, Idle, Closed };

struct Conn {
    std::mutex mu;                        // held for every call into SQLite on this connection
    Connection handle;                    // guarded by mu
    ConnState state = ConnState::InUse;   // guarded by the pool's lock
    std::vector<sqlite3_stmt*> deferred;  // finalizations to run when it next comes back; the pool's lock
};

class Pool {
public:
    Pool(Driver driver, std::string dataSource);
    // Closes the idle connections; none may be in use any more.
    ~Pool();

    // Takes a connection for one operation: the idle one given back last, or a
    // newly opened one. The opening's error otherwise, with nothing counted.
    Error take(std::shared_ptr<Conn>& out);

    // Under the lock: pops the most recent idle connection and marks it in use,
    // or, when none is idle, counts one more open connection and returns null,
    // leaving the caller to openCounted() after releasing the lock.
    std::shared_ptr<Conn> takeIdleLocked();

    // Opens the connection counted by takeIdleLocked(); on failure counts it off.
    Error openCounted(std::shared_ptr<Conn>& out);

    // Gives the connection back after an operation, whatever it met: runs its
    // deferred finalizations, then keeps it idle or closes it.
    void giveBack(std::shared_ptr<Conn> conn);

    PoolStats stats() const;

    mutable std::mutex mu;  // guards everything below, Conn::state, Conn::deferred and Stmt's pairs

private:
    static constexpr size_t kMaxIdle = 2;

    Driver driver_;
    const std::string dataSource_;
    std::vector<std::shared_ptr<Conn>> idle_;  // the most recent last
    int numOpen_ = 0;
    std::int64_t opened_ = 0;
};

// Prepares the first statement of the text on a connection the caller has taken.
Error prepareOn(Conn& conn, std::string_view sql, sqlite3_stmt*& out);

}  // namespace sql::detail
