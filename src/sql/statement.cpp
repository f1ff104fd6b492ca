// Prepared statements: running them for one row on any pooled connection, and
// releasing the SQLite statements made from them.
#include <sqlite3.h>

#include <utility>

#include "sql/pool.h"
#include "sql/sql.h"
#include "sql/sqlite_error.h"

namespace sql {

namespace {

const char* const kReleased = "sql: statement is released";

// Binds the arguments by position after a reset; SQLite copies each text.
Error bindArgs(detail::Conn& conn, sqlite3_stmt* stmt, std::span<const std::string> args) {
    // The lock is held through the error read, because another call on this connection would
    // replace the error it records.
    std::lock_guard lock(conn.mu);
    // SQLite refuses to bind to a statement that is mid-run. The result is ignored because it only
    // repeats the previous run's failure.
    sqlite3_reset(stmt);
    // This is the highest parameter index, not the number of placeholders: a lone ?3 wants 3
    // arguments.
    const int want = sqlite3_bind_parameter_count(stmt);
    if (static_cast<size_t>(want) != args.size()) {
        return Error("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // data() is never null, so an empty text binds as a text of length 0.
        if (sqlite3_bind_text64(stmt, static_cast<int>(i + 1), args[i].data(), args[i].size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8) != SQLITE_OK) {
            return detail::sqliteError(conn.handle.get());
        }
    }
    return {};
}

}  // namespace

Stmt::Stmt(detail::Pool* pool, std::string sql, std::shared_ptr<detail::Conn> conn, sqlite3_stmt* stmt)
    : pool_(pool), sql_(std::move(sql)), released_(false) {
    prepared_.push_back({std::move(conn), stmt});
}

Stmt::~Stmt() {
    release();
}

// Leaves other without a pool, so its destructor releases nothing and its queryRow reports
// kReleased.
Stmt::Stmt(Stmt&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      sql_(std::move(other.sql_)),
      prepared_(std::move(other.prepared_)),
      released_(std::exchange(other.released_, true)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::exchange(other.pool_, nullptr);
        sql_ = std::move(other.sql_);
        prepared_ = std::move(other.prepared_);
        released_ = std::exchange(other.released_, true);
    }
    return *this;
}

// Pairs a connection with the SQLite statement prepared on it, preparing one on the first run
// there, then hands both to the Row. Every failure after a connection is obtained gives it back
// first.
Row Stmt::queryRow(std::span<const std::string> args) {
    if (!pool_) return Row(Error(kReleased));
    std::shared_ptr<detail::Conn> conn;
    sqlite3_stmt* stmt = nullptr;
    {
        std::lock_guard lock(pool_->mu);
        if (released_) return Row(Error(kReleased));
        conn = pool_->takeIdleLocked();
        for (const Prepared& p : prepared_) {
            if (conn && p.conn == conn) stmt = p.stmt;
        }
    }
    if (!conn) {
        if (Error err = pool_->openCounted(conn)) return Row(std::move(err));
    }
    if (!stmt) {
        if (Error err = detail::prepareOn(*conn, sql_, stmt)) {
            pool_->giveBack(std::move(conn));
            return Row(std::move(err));
        }
        bool released;
        {
            // release() may have run since the first check. It has already walked the list and
            // will not do so again, so an entry added now would never be finalized by it.
            std::lock_guard lock(pool_->mu);
            released = released_;
            if (!released) prepared_.push_back({conn, stmt});
        }
        if (released) {
            // Released by another thread while this run was starting: the new
            // SQLite statement is this run's alone to finalize.
            {
                std::lock_guard lock(conn->mu);
                sqlite3_finalize(stmt);
            }
            pool_->giveBack(std::move(conn));
            return Row(Error(kReleased));
        }
    }
    // After a failed bind the SQLite statement stays in prepared_; the next run on this connection
    // resets it and binds again.
    if (Error err = bindArgs(*conn, stmt, args)) {
        pool_->giveBack(std::move(conn));
        return Row(std::move(err));
    }
    return Row(Rows(pool_, std::move(conn), stmt, Rows::Release::Reset));
}

Error Stmt::release() {
    if (!pool_) return {};
    Error first;
    // The lock order is pool, then connection; code that needs both must keep it to avoid a
    // deadlock.
    std::lock_guard lock(pool_->mu);
    if (released_) return {};
    released_ = true;
    for (Prepared& p : prepared_) {
        switch (p.conn->state) {
            case detail::ConnState::Closed:
                break;
            case detail::ConnState::Idle: {
                // Idle connections cannot be taken while the pool's lock is held.
                std::lock_guard connLock(p.conn->mu);
                // The finalize call must stay on the left of the &&: with the operands swapped,
                // statements after the first failure would be skipped.
                if (sqlite3_finalize(p.stmt) != SQLITE_OK && !first) first = detail::sqliteError(p.conn->handle.get());
                break;
            }
            case detail::ConnState::InUse:
                // A run may still be stepping this statement, so it is queued on its connection
                // instead of being finalized here.
                p.conn->deferred.push_back(p.stmt);
                break;
        }
    }
    prepared_.clear();
    return first;
}

Error Row::scan(std::span<const Dest> dests) {
    if (err_) return err_;
    // next() returns false both at the end of the rows and on a failure; err() tells them apart.
    if (!rows_.next()) {
        Error err = rows_.err();
        return err ? err : Error("sql: no rows in result set");
    }
    Error err = rows_.scan(dests);
    // Closes even when the scan failed, and the scan's error wins. A close error can come back
    // with the destinations already filled.
    Error closeErr = rows_.close();
    return err ? err : closeErr;
}

}  // namespace sql
