// Taking and giving back pooled connections, and the leases that hold them.
#include "sql/pool.h"

#include <algorithm>

#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "sql/sqlite_error.h"

namespace sql::detail {

namespace {

// Closes an Idle connection that no list holds any more. Its deferred list is
// empty (the holder ran it on giving back); closing finalizes whatever a
// release finalized nowhere else.
void closeConn(Conn& conn) {
    std::lock_guard lock(conn.mu);
    SQL_ASSERT(conn.state == ConnState::Idle && conn.deferred.empty());
    conn.state = ConnState::Closed;
    conn.handle.reset();
}

}  // namespace

void assertFailed(const char* cond, const char* file, int line) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, "%s:%d: pool invariant broken: %s\n", file, line, cond);
    if (n > 0) (void)!::write(STDERR_FILENO, text, std::min(static_cast<size_t>(n), sizeof text - 1));
    std::abort();
}

BriefMutex::BriefMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_, &attr);
    pthread_mutexattr_destroy(&attr);
}

// ---- leases -------------------------------------------------------------------

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        giveBack();
        pool_ = other.pool_;
        conn_ = std::move(other.conn_);
    }
    return *this;
}

sqlite3* Lease::db() const { return conn_->handle.get(); }

void Lease::giveBack() {
    if (conn_) pool_->giveBack(std::move(conn_));
    conn_.reset();
}

// ---- the pool -------------------------------------------------------------------

Pool::Pool(Driver driver, std::string dataSource) : driver_(std::move(driver)), dataSource_(std::move(dataSource)) {
    idle_.reserve(kMaxIdle);
}

Pool::~Pool() {
    for (auto& conn : idle_) closeConn(*conn);
}

Error Pool::take(Lease& out) {
    std::shared_ptr<Conn> conn;
    {
        std::lock_guard lock(mu_);
        if (!idle_.empty()) {
            conn = std::move(idle_.back());
            idle_.pop_back();
        } else {
            // Counted before the opening, so that the count covers connections
            // being opened.
            numOpen_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (conn) {
        // A release may be finalizing on it right now; it is done in microseconds.
        std::lock_guard lock(conn->mu);
        SQL_ASSERT(conn->state == ConnState::Idle);
        conn->state = ConnState::InUse;
        out = Lease(this, std::move(conn));
        return {};
    }
    Error err;
    Connection handle = driver_.open(dataSource_, err);
    if (!handle) {
        if (!err) err = Error("sql: driver opened no connection");
        numOpen_.fetch_sub(1, std::memory_order_relaxed);
        return err;
    }
    conn = std::make_shared<Conn>();
    conn->handle = std::move(handle);
    opened_.fetch_add(1, std::memory_order_relaxed);
    out = Lease(this, std::move(conn));
    return {};
}

void Pool::giveBack(std::shared_ptr<Conn> conn) {
    {
        // Finalizing the deferred statements and leaving InUse are one step for
        // a release on another thread: it either deferred in time or finds the
        // connection idle and finalizes itself.
        std::lock_guard lock(conn->mu);
        SQL_ASSERT(conn->state == ConnState::InUse);
        for (sqlite3_stmt* stmt : conn->deferred) sqlite3_finalize(stmt);
        conn->deferred.clear();
        conn->state = ConnState::Idle;
    }
    {
        std::lock_guard lock(mu_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(std::move(conn));
            return;
        }
    }
    closeConn(*conn);
    numOpen_.fetch_sub(1, std::memory_order_relaxed);
}

PoolStats Pool::stats() const {
    std::lock_guard lock(mu_);
    return {numOpen_.load(std::memory_order_relaxed), static_cast<int>(idle_.size()),
            opened_.load(std::memory_order_relaxed)};
}

// ---- statements on connections ------------------------------------------------------

// Only the first statement of the text is prepared; the rest is never run.
Error prepareOn(Lease& lease, std::string_view sql, sqlite3_stmt*& out) {
    out = nullptr;
    if (sql.size() > INT_MAX) return Error(sqlite3_errstr(SQLITE_TOOBIG));
    if (sqlite3_prepare_v2(lease.db(), sql.data(), static_cast<int>(sql.size()), &out, nullptr) != SQLITE_OK) {
        return sqliteError(lease.db());
    }
    // Text holding only blanks or comments prepares to no statement at all.
    if (!out) return Error("sql: no statement in the text");
    return {};
}

Error finalizeOn(Conn& conn, sqlite3_stmt* stmt) {
    std::lock_guard lock(conn.mu);
    switch (conn.state) {
        case ConnState::Closed: return {};
        case ConnState::InUse: conn.deferred.push_back(stmt); return {};
        case ConnState::Idle:
            if (sqlite3_finalize(stmt) != SQLITE_OK) return sqliteError(conn.handle.get());
            return {};
    }
    return {};
}

}  // namespace sql::detail
