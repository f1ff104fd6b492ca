// The driver registry, the SQLite driver's connection set-up, and handle creation.
#include <sqlite3.h>

#include <map>
#include <mutex>

#include "sql/pool.h"
#include "sql/sql.h"
#include "sql/sqlite_error.h"

namespace sql {

namespace {

// Drivers are found by name from anywhere in the process, so the registry is
// the one piece of process-wide state in this layer; its lock makes it safe to
// register while handles are being created.
struct Registry {
    std::mutex mu;
    std::map<std::string, Driver, std::less<>> drivers;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Runs one setting on a fresh connection; the rows it yields are dropped.
bool runSetting(sqlite3* db, const char* setting) {
    return sqlite3_exec(db, setting, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Connection openSqlite(const std::string& dataSource, Error& err) {
    if (sqlite3_threadsafe() == 0) {
        err = Error("sqlite library was not compiled for thread-safe operation");
        return {};
    }
    // The data source is the file name, whole: no settings are read from it.
    // No mutex of SQLite's own: the pool lets one thread at a time use a
    // connection (sql/pool.h), so a lock taken on every call would buy nothing.
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(dataSource.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection conn(raw);  // sqlite3_open_v2 hands back a connection to close even when it fails
    if (rc != SQLITE_OK) {
        err = detail::sqliteError(raw);
        return {};
    }
    // The busy timeout comes first so that it already governs the later settings:
    // synchronous is the first one that reads the file (it loads the schema).
    for (const char* setting :
         {"PRAGMA busy_timeout = 5000;", "PRAGMA locking_mode = NORMAL;", "PRAGMA synchronous = NORMAL;"}) {
        if (!runSetting(raw, setting)) {
            err = detail::sqliteError(raw);
            return {};
        }
    }
    err = Error();
    return conn;
}

}  // namespace

void CloseConnection::operator()(sqlite3* db) const noexcept {
    // sqlite3_close_v2 would keep a connection with live statements around as a
    // zombie; every statement still on it is ours to finalize.
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
}

void registerDriver(std::string name, const Driver& driver) {
    static std::once_flag memstatusOff;
    std::call_once(memstatusOff, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.drivers.insert_or_assign(std::move(name), driver);
}

const Driver& sqliteDriver() {
    static const Driver driver{openSqlite};
    return driver;
}

std::unique_ptr<DB> open(std::string_view driverName, std::string dataSource, Error& err) {
    Registry& r = registry();
    std::unique_lock lock(r.mu);
    const auto it = r.drivers.find(driverName);
    if (it == r.drivers.end()) {
        err = Error("sql: unknown driver \"" + std::string(driverName) + "\"");
        return nullptr;
    }
    Driver driver = it->second;
    lock.unlock();
    err = Error();
    return std::unique_ptr<DB>(new DB(std::make_unique<detail::Pool>(std::move(driver), std::move(dataSource))));
}

}  // namespace sql
