// The handle's operations: preparing a statement and running a query.
#include <sqlite3.h>

#include "sql/pool.h"
#include "sql/sql.h"
#include "sql/sqlite_error.h"

namespace sql {

DB::DB(std::unique_ptr<detail::Pool> pool) : pool_(std::move(pool)) {}

DB::~DB() = default;

Error DB::prepare(std::string_view sql, Stmt& out) {
    out = Stmt();
    std::shared_ptr<detail::Conn> conn;
    if (Error err = pool_->take(conn)) return err;
    sqlite3_stmt* stmt = nullptr;
    Error err = detail::prepareOn(*conn, sql, stmt);
    // The statement stays paired with the connection, which goes back to the pool
    // now: a later run that takes this connection finds it there.
    std::shared_ptr<detail::Conn> pairWith = err ? nullptr : conn;
    pool_->giveBack(std::move(conn));
    if (err) return err;
    out = Stmt(pool_.get(), std::string(sql), std::move(pairWith), stmt);
    return {};
}

Error DB::query(std::string_view sql, Rows& out) {
    out = Rows();
    std::shared_ptr<detail::Conn> conn;
    if (Error err = pool_->take(conn)) return err;
    sqlite3_stmt* stmt = nullptr;
    if (Error err = detail::prepareOn(*conn, sql, stmt)) {
        pool_->giveBack(std::move(conn));
        return err;
    }
    out = Rows(pool_.get(), std::move(conn), stmt, Rows::Release::Finalize);
    return {};
}

PoolStats DB::stats() const {
    return pool_->stats();
}

}  // namespace sql
