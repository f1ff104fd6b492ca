// Taking and giving back pooled connections.
#include "sql/pool.h"

#include <sqlite3.h>

#include <climits>

#include "sql/sqlite_error.h"

namespace sql::detail {

namespace {

// Closing happens outside the pool's lock: finalizing and closing a connection
// may take a while, and nothing else can reach a Closed connection's handle.
void closeConn(Conn& conn) {
    std::lock_guard lock(conn.mu);
    conn.handle.reset();
}

}  // namespace

Pool::Pool(Driver driver, std::string dataSource) : driver_(std::move(driver)), dataSource_(std::move(dataSource)) {
    idle_.reserve(kMaxIdle);
}

Pool::~Pool() {
    for (auto& conn : idle_) {
        conn->state = ConnState::Closed;
        closeConn(*conn);
    }
}

std::shared_ptr<Conn> Pool::takeIdleLocked() {
    if (idle_.empty()) {
        ++numOpen_;
        return nullptr;
    }
    std::shared_ptr<Conn> conn = std::move(idle_.back());
    idle_.pop_back();
    conn->state = ConnState::InUse;
    return conn;
}

Error Pool::openCounted(std::shared_ptr<Conn>& out) {
    Error err;
    Connection handle = driver_.open(dataSource_, err);
    if (!handle) {
        if (!err) err = Error("sql: driver opened no connection");
        std::lock_guard lock(mu);
        --numOpen_;
        return err;
    }
    auto conn = std::make_shared<Conn>();
    conn->handle = std::move(handle);
    {
        std::lock_guard lock(mu);
        ++opened_;
    }
    out = std::move(conn);
    return {};
}

Error Pool::take(std::shared_ptr<Conn>& out) {
    {
        std::lock_guard lock(mu);
        out = takeIdleLocked();
    }
    if (out) return {};
    return openCounted(out);
}

void Pool::giveBack(std::shared_ptr<Conn> conn) {
    std::unique_lock lock(mu);
    if (!conn->deferred.empty()) {
        std::lock_guard connLock(conn->mu);
        for (sqlite3_stmt* stmt : conn->deferred) sqlite3_finalize(stmt);
        conn->deferred.clear();
    }
    if (idle_.size() < kMaxIdle) {
        conn->state = ConnState::Idle;
        idle_.push_back(std::move(conn));
        return;
    }
    conn->state = ConnState::Closed;
    lock.unlock();
    closeConn(*conn);
    lock.lock();
    --numOpen_;
}

// Only the first statement of the text is prepared; the rest is never run.
Error prepareOn(Conn& conn, std::string_view sql, sqlite3_stmt*& out) {
    out = nullptr;
    if (sql.size() > INT_MAX) return Error(sqlite3_errstr(SQLITE_TOOBIG));
    std::lock_guard lock(conn.mu);
    if (sqlite3_prepare_v2(conn.handle.get(), sql.data(), static_cast<int>(sql.size()), &out, nullptr) != SQLITE_OK) {
        return sqliteError(conn.handle.get());
    }
    // Text holding only blanks or comments prepares to no statement at all.
    if (!out) return Error("sql: no statement in the text");
    return {};
}

PoolStats Pool::stats() const {
    std::lock_guard lock(mu);
    return {numOpen_, static_cast<int>(idle_.size()), opened_};
}

}  // namespace sql::detail
