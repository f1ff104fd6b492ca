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
Error bindArgs(sqlite3* db, sqlite3_stmt* stmt, std::span<const std::string> args) {
    sqlite3_reset(stmt);
    const int want = sqlite3_bind_parameter_count(stmt);
    if (static_cast<size_t>(want) != args.size()) {
        return Error("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // data() is never null, so an empty text binds as a text of length 0.
        if (sqlite3_bind_text64(stmt, static_cast<int>(i + 1), args[i].data(), args[i].size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8) != SQLITE_OK) {
            return detail::sqliteError(db);
        }
    }
    return {};
}

}  // namespace

Stmt::Stmt(detail::Pool* pool, std::string sql, std::shared_ptr<detail::Conn> conn, sqlite3_stmt* stmt)
    : pool_(pool), sql_(std::move(sql)), released_(false) {
    prepared_.push_back({std::move(conn), stmt});
}

Stmt::~Stmt() { release(); }

// A move is never concurrent with a run or a release of either statement, so
// the locks stay where they are.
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

bool Stmt::releasedNow() {
    std::lock_guard lock(mu_);
    return released_;
}

Row Stmt::queryRow(std::span<const std::string> args) {
    if (!pool_ || releasedNow()) return Row(Error(kReleased));
    detail::Lease lease;
    if (Error err = pool_->take(lease)) return Row(std::move(err));
    sqlite3_stmt* stmt = nullptr;
    bool released = false;
    {
        std::lock_guard lock(mu_);
        released = released_;
        for (const Prepared& p : prepared_) {
            if (p.conn == lease.conn()) stmt = p.stmt;
        }
    }
    if (released) return Row(Error(kReleased));
    // A release from here on finds the connection in use and leaves the
    // statement to this run's give-back.
    if (!stmt) {
        if (Error err = detail::prepareOn(lease, sql_, stmt)) return Row(std::move(err));
        {
            std::lock_guard lock(mu_);
            released = released_;
            if (!released) prepared_.push_back({lease.conn(), stmt});
        }
        if (released) {
            // Released by another thread while this run was starting: the new
            // SQLite statement is this run's alone to finalize.
            sqlite3_finalize(stmt);
            return Row(Error(kReleased));
        }
    }
    if (Error err = bindArgs(lease.db(), stmt, args)) return Row(std::move(err));
    return Row(Rows(std::move(lease), stmt, Rows::Release::Reset));
}

Error Stmt::release() {
    std::vector<Prepared> pairs;
    {
        std::lock_guard lock(mu_);
        if (released_) return {};
        released_ = true;
        pairs.swap(prepared_);
    }
    Error first;
    for (Prepared& p : pairs) {
        Error err = detail::finalizeOn(*p.conn, p.stmt);
        if (err && !first) first = std::move(err);
    }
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
