// Result sets: stepping on the leased connection, copying each row's values
// out of SQLite, and giving the connection back once.
#include <sqlite3.h>

#include <utility>

#include "sql/pool.h"
#include "sql/sql.h"
#include "sql/sqlite_error.h"

namespace sql {

Rows::Rows(detail::Lease lease, sqlite3_stmt* stmt, Release release)
    : lease_(std::move(lease)), stmt_(stmt), release_(release) {}

Rows::~Rows() { close(); }

Rows::Rows(Rows&& other) noexcept
    : lease_(std::move(other.lease_)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      release_(other.release_),
      onRow_(std::exchange(other.onRow_, false)),
      described_(std::exchange(other.described_, false)),
      names_(std::move(other.names_)),
      kinds_(std::move(other.kinds_)),
      values_(std::move(other.values_)),
      err_(std::move(other.err_)) {}

Rows& Rows::operator=(Rows&& other) noexcept {
    if (this != &other) {
        close();
        lease_ = std::move(other.lease_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        release_ = other.release_;
        onRow_ = std::exchange(other.onRow_, false);
        described_ = std::exchange(other.described_, false);
        names_ = std::move(other.names_);
        kinds_ = std::move(other.kinds_);
        values_ = std::move(other.values_);
        err_ = std::move(other.err_);
    }
    return *this;
}

// The names and declared types belong to the result set, not the row: they are
// read once, after the first step, when a schema change can no longer re-prepare
// the statement under us.
void Rows::fetch() {
    if (!described_) {
        const auto n = static_cast<size_t>(sqlite3_column_count(stmt_));
        names_.resize(n);
        kinds_.resize(n);
        values_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(stmt_, static_cast<int>(i));
            names_[i] = name ? name : "";
            const char* decl = sqlite3_column_decltype(stmt_, static_cast<int>(i));
            kinds_[i] = declKind(decl ? decl : "");
        }
        described_ = true;
    }
    for (size_t i = 0; i < values_.size(); ++i) {
        const int col = static_cast<int>(i);
        switch (sqlite3_column_type(stmt_, col)) {
            case SQLITE_INTEGER: values_[i] = integerValue(sqlite3_column_int64(stmt_, col), kinds_[i]); break;
            case SQLITE_FLOAT: values_[i] = realValue(sqlite3_column_double(stmt_, col)); break;
            case SQLITE_TEXT: {
                // The pointer comes first: asking for the length first could make
                // SQLite convert the value twice.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
                const auto n = static_cast<size_t>(sqlite3_column_bytes(stmt_, col));
                values_[i] = textValue(p ? std::string_view(p, n) : std::string_view(), kinds_[i]);
                break;
            }
            case SQLITE_BLOB: {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
                const auto n = static_cast<size_t>(sqlite3_column_bytes(stmt_, col));
                values_[i] = blobValue(p ? std::string_view(p, n) : std::string_view());
                break;
            }
            default: values_[i] = nullValue(); break;
        }
    }
}

// Finalizes or resets the statement and gives the connection back; a result
// set is released when it holds no statement any more.
Error Rows::finish() {
    const int rc = release_ == Release::Finalize ? sqlite3_finalize(stmt_) : sqlite3_reset(stmt_);
    // A run's arguments are not kept past its result set: the next run binds
    // every one afresh, and a long text would otherwise stay copied in SQLite
    // until the statement is finalized.
    if (release_ == Release::Reset) sqlite3_clear_bindings(stmt_);
    stmt_ = nullptr;
    onRow_ = false;
    Error err = rc == SQLITE_OK ? Error() : detail::sqliteError(lease_.db());
    lease_.giveBack();
    return err;
}

bool Rows::next() {
    if (!stmt_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        fetch();
        onRow_ = true;
        return true;
    }
    if (rc != SQLITE_DONE) err_ = detail::sqliteError(lease_.db());
    finish();  // after a failed step it reports that same failure again
    return false;
}

Error Rows::scan(std::span<const Dest> dests) {
    if (!stmt_) return Error("sql: result set is released");
    if (!onRow_) return Error("sql: scan before the first row");
    return Error(scanRow(values_, names_, dests));
}

Error Rows::close() {
    if (!stmt_) return {};
    return finish();
}

}  // namespace sql
