// The SQL access layer: a handle over a pool of SQLite connections, prepared
// statements with text arguments, and result sets read into text and integer
// fields.
//
// A handle opens nothing when it is created. Each operation takes a pooled
// connection (the one given back most recently, or a newly opened one when
// none is idle), uses it alone, and gives it back when done, after a failure
// as after a success. At most two connections stay idle; there is no limit on
// open connections and none is closed for its age. Nothing here has a deadline
// or can be cancelled, and no operation retries: every failure reaches the
// caller at once, as an Error value with its exact text.
//
// How a row's columns become values and fill destinations: sql/value.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sql {

namespace detail {
class Pool;
struct Conn;
}  // namespace detail

// ---- Errors ----------------------------------------------------------------

// A failure with its exact text, or no failure at all (the default).
class Error {
public:
    Error() = default;
    // A failure with this text; an empty text means no failure.
    explicit Error(std::string text) : text_(std::move(text)) {}

    // True when a failure is set.
    explicit operator bool() const { return !text_.empty(); }
    // The failure's text; empty when none is set.
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// ---- Drivers -----------------------------------------------------------------

// Closes a SQLite connection, finalizing every statement still prepared on it first.
struct CloseConnection {
    void operator()(sqlite3* db) const noexcept;
};

// One open, set-up SQLite connection; closed when its owner goes.
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// How a handle opens its connections.
struct Driver {
    // Opens and sets up one connection to the data source: a connection, or an
    // empty one with `err` set. A failed opening leaves nothing open.
    std::function<Connection(const std::string& dataSource, Error& err)> open;
};

// Enters the driver under the name in the process-wide registry (replacing an
// earlier one of that name). The first call also turns SQLite's memory
// statistics off, which must happen before SQLite is first used: they put every
// allocation of every connection behind one process-wide mutex.
void registerDriver(std::string name, const Driver& driver);

// The SQLite driver. Its data source is a file name used whole. Each connection
// is opened read-write, create, URI names, without SQLite's own mutex (a pool
// lets one thread at a time use it), with the default VFS,
// then set up with a busy timeout of 5000 ms, locking mode NORMAL and
// synchronous NORMAL, in that order.
const Driver& sqliteDriver();

// ---- The handle ----------------------------------------------------------------

class DB;
class Stmt;
class Row;
class Rows;

// Creates a handle for the registered driver and the data source; opens nothing
// and touches no file. Null, with `err` set, only when no driver has that name.
std::unique_ptr<DB> open(std::string_view driverName, std::string dataSource, Error& err);

// What the pool holds at one moment.
struct PoolStats {
    int open = 0;             // connections idle, in use or being opened
    int idle = 0;             // connections open and not in use
    std::int64_t opened = 0;  // connections opened successfully since the handle was created
};

// A handle: a pool of connections to one data source. Safe for concurrent use.
// It must outlive every Stmt, Row and Rows made from it; destroying it closes
// its idle connections.
class DB {
public:
    ~DB();
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;

    // Prepares the text on a pooled connection, which goes back before this
    // returns. `out` becomes the statement, or stays empty on failure.
    Error prepare(std::string_view sql, Stmt& out);

    // Runs a query with no arguments. `out` becomes a result set before its first
    // row, holding its connection until released; on failure it stays empty and
    // the connection is already back.
    Error query(std::string_view sql, Rows& out);

    // The pool's counts, read under its lock.
    PoolStats stats() const;

private:
    friend std::unique_ptr<DB> open(std::string_view, std::string, Error&);
    explicit DB(std::unique_ptr<detail::Pool> pool);

    std::unique_ptr<detail::Pool> pool_;
};

// ---- Private to the layer: what a result set holds ---------------------------------

namespace detail {

// A pooled connection held by one operation, which alone may use it until the
// lease gives it back to its pool: at giveBack() or when the lease goes.
class Lease {
public:
    Lease() = default;
    // Holds a connection that the pool has just marked in use.
    Lease(Pool* pool, std::shared_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
    ~Lease() { giveBack(); }
    Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) {}
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // The connection held, shared so that a statement can pair with it.
    const std::shared_ptr<Conn>& conn() const { return conn_; }
    // The SQLite connection held.
    sqlite3* db() const;
    // Gives the connection back now; later calls do nothing.
    void giveBack();

private:
    Pool* pool_ = nullptr;
    std::shared_ptr<Conn> conn_;
};
}  // namespace detail

// ---- Result sets -----------------------------------------------------------------

// A result set: the rows of one run, walked forward once by one thread at a
// time. It holds its connection from the run until it is released: by next()
// at the end of the rows or on a failure, by close(), or by its destructor.
class Rows {
public:
    Rows() = default;
    ~Rows();
    Rows(Rows&& other) noexcept;
    Rows& operator=(Rows&& other) noexcept;

    // Fetches the next row, copying its values; false at the end or on a failure
    // (see err()), and the result set has then been released.
    bool next();

    // Reads the current row into the destinations, in column order.
    Error scan(std::span<const Dest> dests);

    // The failure that ended the walk, if fetching a row failed.
    Error err() const { return err_; }

    // Releases the result set: finalizes or resets its SQLite statement and gives
    // the connection back. Only the first call does anything; its error is the
    // one SQLite reports for the statement.
    Error close();

private:
    friend class DB;
    friend class Stmt;
    enum class Release { Finalize, Reset };
    Rows(detail::Lease lease, sqlite3_stmt* stmt, Release release);
    void fetch();
    Error finish();

    detail::Lease lease_;  // held until released
    sqlite3_stmt* stmt_ = nullptr;
    Release release_ = Release::Finalize;
    bool onRow_ = false;
    bool described_ = false;
    std::vector<std::string> names_;  // per result column, fetched with the first row
    std::vector<DeclKind> kinds_;
    std::vector<Value> values_;  // the current row, copied out of SQLite
    Error err_;
};

// The result of running a statement for one row: a result set, or the failure
// that kept the run from starting.
class Row {
public:
    // Reads the first row into the destinations and releases the result set
    // before returning, whatever the outcome. "sql: no rows in result set" when
    // there is none; later rows are never fetched.
    Error scan(std::span<const Dest> dests);

private:
    friend class Stmt;
    explicit Row(Error err) : err_(std::move(err)) {}
    explicit Row(Rows rows) : rows_(std::move(rows)) {}

    Rows rows_;
    Error err_;
};

// ---- Statements --------------------------------------------------------------------

// A prepared statement: its text and the SQLite statements made from it, one per
// connection it has run on. The owner releases it; the destructor does so too.
class Stmt {
public:
    Stmt() = default;
    ~Stmt();
    Stmt(Stmt&& other) noexcept;
    Stmt& operator=(Stmt&& other) noexcept;

    // Runs the statement with text arguments bound by position (copied; an empty
    // text is a text of length 0, never NULL). Runs on a pooled connection,
    // preparing the text there first when it has not run there before.
    Row queryRow(std::span<const std::string> args);

    // Finalizes the statement's SQLite statements: at once on idle connections,
    // when they come back for connections in use, not at all for closed ones
    // (closing finalized them). Releasing again does nothing.
    Error release();

private:
    friend class DB;
    struct Prepared {
        std::shared_ptr<detail::Conn> conn;
        sqlite3_stmt* stmt;
    };
    Stmt(detail::Pool* pool, std::string sql, std::shared_ptr<detail::Conn> conn, sqlite3_stmt* stmt);
    // Whether the statement has been released, read under its lock.
    bool releasedNow();

    detail::Pool* pool_ = nullptr;
    std::string sql_;
    // A run that is starting and a release may meet on two threads; this lock,
    // never held across a call into SQLite, keeps the pairs whole between them.
    std::mutex mu_;
    std::vector<Prepared> prepared_;  // guarded by mu_
    bool released_ = true;            // guarded by mu_
};

}  // namespace sql
