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
    detail::Lease lease;
    if (Error err = pool_->take(lease)) return err;
    sqlite3_stmt* stmt = nullptr;
    if (Error err = detail::prepareOn(lease, sql, stmt)) return err;
    // The statement stays paired with the connection, which goes back to the
    // pool as the lease goes: a later run that takes it finds it there.
    out = Stmt(pool_.get(), std::string(sql), lease.conn(), stmt);
    return {};
}

Error DB::query(std::string_view sql, Rows& out) {
    out = Rows();
    detail::Lease lease;
    if (Error err = pool_->take(lease)) return err;
    sqlite3_stmt* stmt = nullptr;
    if (Error err = detail::prepareOn(lease, sql, stmt)) return err;
    out = Rows(std::move(lease), stmt, Rows::Release::Finalize);
    return {};
}

PoolStats DB::stats() const { return pool_->stats(); }

}  // namespace sql
