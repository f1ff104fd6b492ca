// Fixtures for the SQL layer's tests: a temporary folder, SQLite files made
// straight through SQLite's C API, a driver that records the connections it
// opens, and counts of what is left open.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sql/sql.h"

namespace sqltest {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/sql-test-XXXXXX";
        if (!mkdtemp(name)) ADD_FAILURE() << "mkdtemp failed";
        path_ = name;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs the script on the file, creating it; any failure fails the test.
inline void makeDatabase(const std::string& path, const char* script) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, script, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
}

// The file descriptors of this process that point to files in the folder.
inline int fdsUnder(const std::string& folder) {
    const std::string prefix = folder + "/";
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* e = readdir(dir)) {
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[4096];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        if (std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0) ++count;
    }
    closedir(dir);
    return count;
}

// A handle on the file through the SQLite driver under its service name.
inline std::unique_ptr<sql::DB> openDb(const std::string& path) {
    static std::once_flag once;
    std::call_once(once, [] { sql::registerDriver("sqlite3", sql::sqliteDriver()); });
    sql::Error err;
    auto db = sql::open("sqlite3", path, err);
    EXPECT_FALSE(err) << err.text();
    return db;
}

// The SQLite connections a recording driver opened, in order.
struct Recorder {
    std::mutex mu;
    std::vector<sqlite3*> opened;

    sqlite3* at(size_t i) {
        std::lock_guard lock(mu);
        return i < opened.size() ? opened[i] : nullptr;
    }
};

// A handle whose connections are opened by the SQLite driver and recorded, so
// that a test can look at what is prepared on each of them.
inline std::unique_ptr<sql::DB> openRecorded(const std::string& path, std::shared_ptr<Recorder> rec) {
    static std::atomic<int> serial{0};
    const std::string name = "recording-" + std::to_string(serial++);
    sql::registerDriver(name, sql::Driver{[rec](const std::string& source, sql::Error& err) {
                            sql::Connection conn = sql::sqliteDriver().open(source, err);
                            if (conn) {
                                std::lock_guard lock(rec->mu);
                                rec->opened.push_back(conn.get());
                            }
                            return conn;
                        }});
    sql::Error err;
    auto db = sql::open(name, path, err);
    EXPECT_FALSE(err) << err.text();
    return db;
}

// What most tests start from: a fresh folder, a database file in it made by the
// script (none when the script is null: the first connection then creates an
// empty one), and a handle on it, through the SQLite driver or through one that
// records each connection it opens.
enum class Record { Nothing, Connections };
struct Fixture {
    explicit Fixture(const char* script = nullptr, Record record = Record::Nothing) : path(dir.file("data.db")) {
        if (script) makeDatabase(path, script);
        if (record == Record::Connections) {
            rec = std::make_shared<Recorder>();
            db = openRecorded(path, rec);
        } else {
            db = openDb(path);
        }
    }

    TempDir dir;
    std::string path;
    std::shared_ptr<Recorder> rec;  // set for Record::Connections
    std::unique_ptr<sql::DB> db;
};

// How many SQLite statements are prepared and not finalized on the connection.
inline int statementsOn(sqlite3* db) {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
    return n;
}

inline void expectStats(const sql::DB& db, int open, int idle, std::int64_t opened) {
    const sql::PoolStats s = db.stats();
    EXPECT_EQ(s.open, open) << "open connections";
    EXPECT_EQ(s.idle, idle) << "idle connections";
    EXPECT_EQ(s.opened, opened) << "connections opened in total";
}

inline const char* const kUsers =
    "CREATE TABLE users (name TEXT, password TEXT, uid TEXT, role TEXT);"
    "INSERT INTO users VALUES ('ann', 'pw-ann', 'u1', 'admin');"
    "INSERT INTO users VALUES ('bob', 'pw-bob', 'u2', 'user');"
    "INSERT INTO users VALUES ('', '', 'u0', 'none');";

inline const char* const kActivities =
    "CREATE TABLE activities (tid TEXT, name TEXT, points INTEGER);"
    "INSERT INTO activities VALUES ('t1', 'run', 10);"
    "INSERT INTO activities VALUES ('t2', 'swim', 20);"
    "INSERT INTO activities VALUES ('t3', 'climb', 30);";

}  // namespace sqltest
