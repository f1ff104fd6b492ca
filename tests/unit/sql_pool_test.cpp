// The handle and its pool against real SQLite files: opening failures and what
// they leave behind, connection reuse, bursts, deferred finalization, and the
// busy timeout against a lock held by another connection.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "sql/pool.h"
#include "sql_test_support.h"

namespace {

using sqltest::expectStats;
using sqltest::fdsUnder;
using sqltest::Fixture;
using sqltest::makeDatabase;
using sqltest::openDb;
using sqltest::Record;
using sqltest::TempDir;

// Every operation that needs a connection fails the same way, and a failed
// opening leaves nothing open and nothing counted.
void expectOpenFails(const std::string& path, const std::string& folder, const std::string& text) {
    auto db = openDb(path);
    ASSERT_TRUE(db);

    sql::Stmt stmt;
    sql::Error err = db->prepare("SELECT * FROM users WHERE name=?", stmt);
    EXPECT_EQ(err.text(), text);
    expectStats(*db, 0, 0, 0);
    EXPECT_EQ(fdsUnder(folder), 0);

    sql::Rows rows;
    err = db->query("SELECT * FROM activities", rows);
    EXPECT_EQ(err.text(), text);
    EXPECT_FALSE(rows.next());
    expectStats(*db, 0, 0, 0);
    EXPECT_EQ(fdsUnder(folder), 0);
}

TEST(SqlOpen, FailuresGiveTheirTextAndLeaveNothing) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> arrange;  // returns the data source
        const char* text;
    };
    const Case cases[] = {
        {"missing folder", [](const TempDir& d) { return d.file("database/data.db"); },
         "unable to open database file: no such file or directory"},
        {"folder in place of the file",
         [](const TempDir& d) {
             std::filesystem::create_directory(d.file("data.db"));
             return d.file("data.db");
         },
         "unable to open database file: is a directory"},
        {"text file",
         [](const TempDir& d) {
             std::ofstream(d.file("data.db")) << "name,password\nann,secret\n";
             return d.file("data.db");
         },
         "file is not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        expectOpenFails(c.arrange(dir), dir.path(), c.text);
    }
}

TEST(SqlOpen, UnreadableFileIsPermissionDenied) {
    // Root opens a file whatever its mode bits say.
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not apply";
    TempDir dir;
    makeDatabase(dir.file("data.db"), sqltest::kUsers);
    ASSERT_EQ(chmod(dir.file("data.db").c_str(), 0), 0);
    expectOpenFails(dir.file("data.db"), dir.path(), "unable to open database file: permission denied");
}

TEST(SqlOpen, CreatingAHandleTouchesNothing) {
    TempDir dir;
    sql::Error err;
    EXPECT_FALSE(sql::open("no-such-driver", dir.file("data.db"), err));
    EXPECT_EQ(err.text(), "sql: unknown driver \"no-such-driver\"");

    auto db = openDb(dir.file("data.db"));
    ASSERT_TRUE(db);
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.db")));
    expectStats(*db, 0, 0, 0);
}

TEST(SqlOpen, MissingFileIsCreatedEmptyAndItsConnectionPooled) {
    Fixture f;

    sql::Stmt stmt;
    EXPECT_EQ(f.db->prepare("SELECT * FROM users WHERE name=?", stmt).text(), "no such table: users");
    sql::Rows rows;
    EXPECT_EQ(f.db->query("SELECT * FROM activities", rows).text(), "no such table: activities");

    // Both failures ran on one connection, which came back each time.
    expectStats(*f.db, 1, 1, 1);
    ASSERT_TRUE(std::filesystem::exists(f.dir.file("data.db")));
    EXPECT_EQ(std::filesystem::file_size(f.dir.file("data.db")), 0u);
}

TEST(SqlOpen, AFailedOpeningIsRetriedAfreshByTheNextOperation) {
    TempDir dir;
    const std::string path = dir.file("database/data.db");
    auto db = openDb(path);

    sql::Rows rows;
    EXPECT_EQ(db->query("SELECT * FROM activities", rows).text(),
              "unable to open database file: no such file or directory");

    std::filesystem::create_directory(dir.file("database"));
    makeDatabase(path, sqltest::kActivities);
    ASSERT_FALSE(db->query("SELECT * FROM activities", rows));
    int n = 0;
    while (rows.next()) ++n;
    EXPECT_FALSE(rows.err());
    EXPECT_EQ(n, 3);
    expectStats(*db, 1, 1, 1);
}

// ---- the pool ------------------------------------------------------------------

// A login as the service makes it: prepare, run for one row, release.
sql::Error login(sql::DB& db, const std::string& name, std::string& password) {
    sql::Stmt stmt;
    if (sql::Error err = db.prepare("SELECT * FROM users WHERE name=?", stmt)) return err;
    std::string n, uid, role;
    const std::string args[] = {name};
    const sql::Dest dests[] = {&n, &password, &uid, &role};
    sql::Error err = stmt.queryRow(args).scan(dests);
    stmt.release();
    return err;
}

TEST(SqlPool, OneOperationAtATimeKeepsOneConnection) {
    Fixture f((std::string(sqltest::kUsers) + sqltest::kActivities).c_str());

    for (int i = 0; i < 5; ++i) {
        std::string password;
        ASSERT_FALSE(login(*f.db, "ann", password));
        EXPECT_EQ(password, "pw-ann");
        EXPECT_EQ(login(*f.db, "nobody", password).text(), "sql: no rows in result set");

        sql::Rows rows;
        ASSERT_FALSE(f.db->query("SELECT * FROM activities", rows));
        while (rows.next()) {
        }
        // A walk that has ended holds no connection.
        expectStats(*f.db, 1, 1, 1);
    }
}

TEST(SqlPool, TakesTheConnectionGivenBackLast) {
    Fixture f(sqltest::kActivities, Record::Connections);

    sql::Rows first, second;
    ASSERT_FALSE(f.db->query("SELECT 1", first));
    ASSERT_FALSE(f.db->query("SELECT 2", second));
    sqlite3* a = f.rec->at(0);
    sqlite3* b = f.rec->at(1);
    ASSERT_TRUE(a && b);
    first.close();   // a comes back first,
    second.close();  // b last

    sql::Rows third;
    ASSERT_FALSE(f.db->query("SELECT 3", third));
    EXPECT_EQ(sqltest::statementsOn(b), 1);
    EXPECT_EQ(sqltest::statementsOn(a), 0);
    third.close();
    expectStats(*f.db, 2, 2, 2);
}

TEST(SqlPool, ABurstOfThreeLeavesTwoIdle) {
    Fixture f(sqltest::kActivities);

    // Three workers each hold a result set until all of them do and the main
    // thread has looked; then they give their connections back.
    std::barrier sync(4);
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&] {
            sql::Rows rows;
            sql::Error err = f.db->query("SELECT * FROM activities", rows);
            EXPECT_FALSE(err) << err.text();
            EXPECT_TRUE(rows.next());
            sync.arrive_and_wait();
            sync.arrive_and_wait();
        });
    }
    sync.arrive_and_wait();
    expectStats(*f.db, 3, 0, 3);
    sync.arrive_and_wait();
    for (auto& w : workers) w.join();
    expectStats(*f.db, 2, 2, 3);
    EXPECT_EQ(fdsUnder(f.dir.path()), 2);

    // The next operation reuses an idle connection.
    sql::Rows rows;
    ASSERT_FALSE(f.db->query("SELECT * FROM activities", rows));
    rows.close();
    expectStats(*f.db, 2, 2, 3);
}

TEST(SqlPool, StatementOnABusyConnectionIsFinalizedWhenItComesBack) {
    Fixture f(sqltest::kUsers, Record::Connections);

    sql::Stmt stmt;
    ASSERT_FALSE(f.db->prepare("SELECT password FROM users WHERE name=?", stmt));  // on connection a
    sql::Rows holder;
    ASSERT_FALSE(f.db->query("SELECT 1", holder));  // another operation takes a

    // The run finds no idle connection, opens b and prepares the text there.
    std::string password;
    const std::string args[] = {"bob"};
    const sql::Dest dests[] = {&password};
    ASSERT_FALSE(stmt.queryRow(args).scan(dests));
    EXPECT_EQ(password, "pw-bob");
    sqlite3* a = f.rec->at(0);
    sqlite3* b = f.rec->at(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(sqltest::statementsOn(a), 2);  // the statement's and the holder's
    EXPECT_EQ(sqltest::statementsOn(b), 1);

    stmt.release();
    EXPECT_EQ(sqltest::statementsOn(b), 0);  // b was idle: finalized at once
    EXPECT_EQ(sqltest::statementsOn(a), 2);  // a is busy: deferred

    holder.close();
    EXPECT_EQ(sqltest::statementsOn(a), 0);
    expectStats(*f.db, 2, 2, 2);
}

TEST(SqlPool, ARunOnAnotherConnectionPreparesTheTextThereOnce) {
    Fixture f(sqltest::kUsers, Record::Connections);

    sql::Stmt stmt;
    ASSERT_FALSE(f.db->prepare("SELECT role FROM users WHERE name=?", stmt));  // on a
    {
        sql::Rows first, second;
        ASSERT_FALSE(f.db->query("SELECT 1", first));   // takes a
        ASSERT_FALSE(f.db->query("SELECT 2", second));  // opens b
        first.close();
        second.close();  // b is now the most recent idle connection
    }
    sqlite3* a = f.rec->at(0);
    sqlite3* b = f.rec->at(1);
    ASSERT_TRUE(a && b);

    const std::string args[] = {"ann"};
    std::string role;
    const sql::Dest dests[] = {&role};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        role.clear();
        ASSERT_FALSE(stmt.queryRow(args).scan(dests));
        EXPECT_EQ(role, "admin");
        EXPECT_EQ(sqltest::statementsOn(a), 1);
        EXPECT_EQ(sqltest::statementsOn(b), 1);  // prepared there on the first run only
    }
    stmt.release();
    EXPECT_EQ(sqltest::statementsOn(a), 0);
    EXPECT_EQ(sqltest::statementsOn(b), 0);
    expectStats(*f.db, 2, 2, 2);
}

TEST(SqlPool, ConcurrentLoginsAndWalksStayCorrect) {
    Fixture f((std::string(sqltest::kUsers) + sqltest::kActivities).c_str());

    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                std::string password;
                const std::string name = (i + t) % 2 ? "ann" : "bob";
                sql::Error err = login(*f.db, name, password);
                EXPECT_FALSE(err) << err.text();
                EXPECT_EQ(password, "pw-" + name);

                sql::Rows rows;
                err = f.db->query("SELECT * FROM activities", rows);
                EXPECT_FALSE(err) << err.text();
                std::int64_t sum = 0;
                while (rows.next()) {
                    std::string tid, taskName;
                    std::int64_t points = 0;
                    const sql::Dest dests[] = {&tid, &taskName, &points};
                    EXPECT_FALSE(rows.scan(dests));
                    sum += points;
                }
                EXPECT_FALSE(rows.err());
                EXPECT_EQ(sum, 60);
            }
        });
    }
    for (auto& w : workers) w.join();
    const sql::PoolStats s = f.db->stats();
    EXPECT_EQ(s.open, s.idle);
    EXPECT_LE(s.idle, 2);
    EXPECT_EQ(fdsUnder(f.dir.path()), s.open);
}

TEST(SqlPool, ConcurrentRunsOfOneStatementAndItsRelease) {
    // Runs of one statement on several threads take, and open, connections
    // while others come back and close; the release in the middle finalizes on
    // idle connections from its own thread and defers on busy ones. Every run
    // reads its row or finds the statement released; none that starts after
    // the release reads anything. Under the thread sanitizer this also checks
    // the locks over the statement's pairs and the connections' states
    // (SQLite itself is not instrumented).
    Fixture f((std::string(sqltest::kUsers) + sqltest::kActivities).c_str());
    sql::Stmt stmt;
    ASSERT_FALSE(f.db->prepare("SELECT uid FROM users WHERE name=?", stmt));

    std::atomic<bool> released{false};
    std::atomic<int> read{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const bool after = released.load();
                const std::string args[] = {(i + t) % 2 ? "ann" : "bob"};
                std::string uid;
                const sql::Dest dests[] = {&uid};
                sql::Error err = stmt.queryRow(args).scan(dests);
                if (err) {
                    EXPECT_EQ(err.text(), "sql: statement is released");
                } else {
                    EXPECT_FALSE(after) << "a run that started after the release read a row";
                    EXPECT_EQ(uid, (i + t) % 2 ? "u1" : "u2");
                    ++read;
                }
                // Other work on the pool meanwhile, so that connections come and go.
                sql::Rows rows;
                ASSERT_FALSE(f.db->query("SELECT * FROM activities", rows));
                while (rows.next()) {
                }
            }
        });
    }
    while (read.load() < 200) std::this_thread::yield();
    EXPECT_FALSE(stmt.release());
    released = true;
    for (auto& w : workers) w.join();
    const sql::PoolStats s = f.db->stats();
    EXPECT_EQ(s.open, s.idle);
    EXPECT_LE(s.idle, 2);
}

// The pool checks its own state transitions in the test builds too.
TEST(SqlPoolDeathTest, AConnectionGivenBackTwiceIsCaught) {
    Fixture f(sqltest::kActivities);
    sql::detail::Pool pool(sql::sqliteDriver(), f.path);
    sql::detail::Lease lease;
    ASSERT_FALSE(pool.take(lease));
    std::shared_ptr<sql::detail::Conn> conn = lease.conn();
    lease.giveBack();
    EXPECT_DEATH(pool.giveBack(conn), "pool invariant broken: conn->state == ConnState::InUse");
}

// ---- the busy timeout -------------------------------------------------------------

// A second connection that holds the file's exclusive lock until it ends its
// transaction (the file is in the default rollback-journal mode).
class Locker {
public:
    explicit Locker(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~Locker() {
        unlock();
        sqlite3_close(db_);
    }
    void unlock() {
        if (locked_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        locked_ = false;
    }

private:
    sqlite3* db_ = nullptr;
    bool locked_ = true;
};

TEST(SqlBusy, ALockLiftedWithinTheTimeoutIsWaitedFor) {
    Fixture f(sqltest::kActivities);

    // The connection is opened while the lock is held: its set-up reads the
    // file, and succeeds only because the busy timeout is set before that.
    Locker locker(f.dir.file("data.db"));
    std::thread lift([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        locker.unlock();
    });
    sql::Rows rows;
    sql::Error err = f.db->query("SELECT * FROM activities", rows);
    lift.join();
    ASSERT_FALSE(err) << err.text();
    int n = 0;
    while (rows.next()) ++n;
    EXPECT_FALSE(rows.err());
    EXPECT_EQ(n, 3);
}

TEST(SqlBusy, ALockHeldPastTheTimeoutIsDatabaseIsLocked) {
    Fixture f(sqltest::kUsers);
    sql::Stmt stmt;
    ASSERT_FALSE(f.db->prepare("SELECT * FROM users WHERE name=?", stmt));

    std::string name, password, uid, role;
    const std::string args[] = {"ann"};
    const sql::Dest dests[] = {&name, &password, &uid, &role};
    {
        Locker locker(f.dir.file("data.db"));
        EXPECT_EQ(stmt.queryRow(args).scan(dests).text(), "database is locked");
        expectStats(*f.db, 1, 1, 1);
    }
    // The connection came back after the failure and serves the next run.
    ASSERT_FALSE(stmt.queryRow(args).scan(dests));
    EXPECT_EQ(uid, "u1");
    expectStats(*f.db, 1, 1, 1);
}

}  // namespace
