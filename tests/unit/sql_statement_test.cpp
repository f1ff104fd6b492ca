// Statements and result sets against real SQLite files: binding, reading the
// first row, walking rows, the failures of each step, and releasing.
#include <algorithm>
#include <string>
#include <vector>

#include "sql_test_support.h"

namespace {

using sqltest::expectStats;
using sqltest::Fixture;
using sqltest::Record;

// Each test builds a Fixture on its own temporary database file, runs SQL through a statement or a
// result set, and compares the values read and the error texts. Values are read through an array
// of sql::Dest pointers matched to the columns by position. Around these steps expectStats checks
// how many connections are open, idle and opened in total, so a run that kept its connection would
// show up as a missing idle one. User gathers the four text columns of the users table, so that a
// row can be compared whole.
struct User {
    std::string name, password, uid, role;
    friend bool operator==(const User&, const User&) = default;
};

TEST(SqlStatement, QueryRowBindsTextAndFillsByPosition) {
    Fixture f(sqltest::kUsers);
    sql::Stmt stmt;
    ASSERT_FALSE(f.db->prepare("SELECT * FROM users WHERE name=?", stmt));

    struct Case {
        const char* label;
        // A std::string rather than a C string, because the last case carries a NUL: cut at that
        // byte, its five bytes would become "ann" and match the stored user.
        std::string name;
        const char* err;
        User want;
    };
    const Case cases[] = {
        {"a stored user", "ann", "", {"ann", "pw-ann", "u1", "admin"}},
        {"the empty name is a text, not NULL", "", "", {"", "", "u0", "none"}},
        {"names compare byte for byte", "ANN", "sql: no rows in result set", {}},
        {"no such user", "nobody", "sql: no rows in result set", {}},
        {"a name with a NUL byte is bound whole", std::string("ann\0x", 5), "sql: no rows in result set", {}},
    };
    // The same statement runs again and again on the one connection: each run
    // resets it and binds afresh.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        User got;
        std::string arg = c.name;
        sql::Row row = stmt.queryRow({&arg, 1});
        // The argument is overwritten before the row is read: the run must hold a copy.
        std::fill(arg.begin(), arg.end(), 'z');
        const sql::Dest dests[] = {&got.name, &got.password, &got.uid, &got.role};
        // queryRow itself reports nothing here. A run that finds no row still yields a Row, and
        // its error comes out of scan; success has an empty text.
        EXPECT_EQ(row.scan(dests).text(), c.err);
        // Without a row the destinations keep their initial values, so the expected User is four
        // empty strings.
        EXPECT_EQ(got, c.want);
        // The total stays at 1 through all five runs, because each scan gives the connection back
        // and the next run takes it again.
        expectStats(*f.db, 1, 1, 1);
    }
}

// A row is found in every case, so the errors come from reading it. The extra column makes the
// first query five columns wide against four destinations.
TEST(SqlStatement, RowsThatCannotBeReadNameTheirColumn) {
    Fixture f(
        "CREATE TABLE users (name TEXT, password TEXT, uid TEXT, role TEXT, extra TEXT);"
        "INSERT INTO users VALUES ('ann', 'pw', 'u1', 'admin', 'x');"
        "CREATE TABLE holes (name TEXT, password TEXT, uid TEXT, role TEXT);"
        "INSERT INTO holes VALUES ('ann', NULL, 'u1', NULL);");

    struct Case {
        const char* sql;
        const char* err;
    };
    // The holes row has NULL in columns 1 and 3, counted from 0, and the error names the first of
    // them. The name is the one in the result, so an alias replaces the table's column name.
    const Case cases[] = {
        {"SELECT * FROM users WHERE name=?", "sql: expected 5 destination arguments in Scan, not 4"},
        {"SELECT * FROM holes WHERE name=?",
         "sql: Scan error on column index 1, name \"password\": converting NULL to string is unsupported"},
        {"SELECT name, password AS \"pass word\", uid, role FROM holes WHERE name=?",
         "sql: Scan error on column index 1, name \"pass word\": converting NULL to string is unsupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        sql::Stmt stmt;
        ASSERT_FALSE(f.db->prepare(c.sql, stmt));
        User got;
        const std::string args[] = {"ann"};
        const sql::Dest dests[] = {&got.name, &got.password, &got.uid, &got.role};
        EXPECT_EQ(stmt.queryRow(args).scan(dests).text(), c.err);
        expectStats(*f.db, 1, 1, 1);
    }
}

// The text depends on the declared column type as well as on the stored value: 3 in a BOOLEAN
// column reads as "true", 0 in a DateTime column as the start of the Unix epoch, while the blob's
// two bytes 0x31 0x37 pass through as "17".
TEST(SqlStatement, DeclaredTypesReachTheConversion) {
    Fixture f(
        "CREATE TABLE t (flag BOOLEAN, at DateTime, n INTEGER, r REAL, b BLOB);"
        "INSERT INTO t VALUES (3, 0, -7, 2.5, x'3137');");

    sql::Rows rows;
    ASSERT_FALSE(f.db->query("SELECT * FROM t", rows));
    ASSERT_TRUE(rows.next());
    std::string flag, at, n, r, b;
    const sql::Dest dests[] = {&flag, &at, &n, &r, &b};
    ASSERT_FALSE(rows.scan(dests));
    EXPECT_EQ(flag, "true");
    EXPECT_EQ(at, "1970-01-01T00:00:00Z");
    EXPECT_EQ(n, "-7");
    EXPECT_EQ(r, "2.5");
    EXPECT_EQ(b, "17");

    // An integer in a column declared boolean is a truth value, never an integer.
    std::int64_t asInt = 0;
    std::string s1, s2, s3, s4;
    // Five destinations again, so that the count matches and the error can only come from the
    // boolean column. The row is still the current one and is scanned a second time.
    const sql::Dest intFirst[] = {&asInt, &s1, &s2, &s3, &s4};
    // rfind with position 0 can match only at the start, so this compares the prefix and leaves
    // the wording of the reason open.
    EXPECT_EQ(rows.scan(intFirst).text().rfind("sql: Scan error on column index 0, name \"flag\": ", 0), 0u);
}

TEST(SqlRows, WalkReadsEveryRowThenReleases) {
    Fixture f(sqltest::kActivities);

    sql::Rows rows;
    ASSERT_FALSE(f.db->query("SELECT * FROM activities", rows));
    expectStats(*f.db, 1, 0, 1);  // the result set holds its connection
    std::vector<std::string> tids;
    std::int64_t sum = 0;
    // next returns true three times; the fourth call finds no row, returns false and releases the
    // result set without a call to close.
    while (rows.next()) {
        std::string tid, name;
        std::int64_t points = 0;
        const sql::Dest dests[] = {&tid, &name, &points};
        ASSERT_FALSE(rows.scan(dests));
        tids.push_back(tid);
        sum += points;
    }
    EXPECT_EQ(tids, (std::vector<std::string>{"t1", "t2", "t3"}));
    EXPECT_EQ(sum, 60);
    // next returns false both at the end and after a failure, so err is what tells a complete walk
    // from a broken one.
    EXPECT_FALSE(rows.err());
    expectStats(*f.db, 1, 1, 1);  // the end of the walk gave it back

    std::string tid, name;
    std::int64_t points = 0;
    const sql::Dest dests[] = {&tid, &name, &points};
    EXPECT_EQ(rows.scan(dests).text(), "sql: result set is released");
    EXPECT_FALSE(rows.next());
    // Closing after the release is no error, and the idle count below stays at 1 instead of
    // growing.
    EXPECT_FALSE(rows.close());
    expectStats(*f.db, 1, 1, 1);
}

TEST(SqlRows, ClosingMidWalkGivesTheConnectionBackOnce) {
    Fixture f(sqltest::kActivities);

    sql::Rows rows;
    ASSERT_FALSE(f.db->query("SELECT * FROM activities", rows));
    std::string tid, name;
    const sql::Dest tooFew[] = {&tid, &name};
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.scan(tooFew).text(), "sql: expected 3 destination arguments in Scan, not 2");
    EXPECT_FALSE(rows.close());
    EXPECT_FALSE(rows.close());
    EXPECT_FALSE(rows.next());
    expectStats(*f.db, 1, 1, 1);

    // Moving a result set over an open one releases the open one.
    sql::Rows other;
    ASSERT_FALSE(f.db->query("SELECT * FROM activities", rows));
    ASSERT_FALSE(f.db->query("SELECT * FROM activities", other));
    // The first query takes the idle connection; the second finds none free, so another is opened:
    // two open, none idle, two opened in total.
    expectStats(*f.db, 2, 0, 2);
    // The connection that rows held becomes idle, and the one held by other now belongs to rows.
    rows = std::move(other);
    expectStats(*f.db, 2, 1, 2);
    // The walk that was moved has not started yet, so it begins at its first row; the emptied
    // source simply has no rows.
    EXPECT_TRUE(rows.next());
    EXPECT_FALSE(other.next());
}

TEST(SqlRows, AFailedFetchEndsTheWalkWithItsError) {
    Fixture f;

    sql::Rows rows;
    // SQLite evaluates json() row by row, so the query starts well and the first row reads; the
    // malformed '{' fails only when the second row is fetched.
    ASSERT_FALSE(f.db->query("SELECT json(column1) FROM (VALUES ('[1]'), ('{'))", rows));
    std::string v;
    const sql::Dest dests[] = {&v};
    ASSERT_TRUE(rows.next());
    ASSERT_FALSE(rows.scan(dests));
    EXPECT_EQ(v, "[1]");
    EXPECT_FALSE(rows.next());
    EXPECT_EQ(rows.err().text(), "malformed JSON");
    // The failed fetch has already given the connection back, with no call to close.
    expectStats(*f.db, 1, 1, 1);

    // Reading the first row reports the same failure as its error.
    sql::Stmt stmt;
    // Preparing succeeds because the text is valid SQL; only the value bound later is malformed.
    ASSERT_FALSE(f.db->prepare("SELECT json(?)", stmt));
    const std::string args[] = {"{"};
    EXPECT_EQ(stmt.queryRow(args).scan(dests).text(), "malformed JSON");
    expectStats(*f.db, 1, 1, 1);
}

TEST(SqlStatement, FailuresToStartGiveTheConnectionBack) {
    Fixture f;

    struct Case {
        const char* sql;
        const char* err;
    };
    const Case cases[] = {
        {"SELECT * FROM users WHERE name=?", "no such table: users"},
        {"SELEC 1", "near \"SELEC\": syntax error"},
        {"", "sql: no statement in the text"},
        {"  -- a comment only", "sql: no statement in the text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        sql::Stmt stmt;
        EXPECT_EQ(f.db->prepare(c.sql, stmt).text(), c.err);
        const std::string args[] = {"ann"};
        std::string v;
        const sql::Dest dests[] = {&v};
        // After a failed prepare the statement can still be called, and it answers like a released
        // one.
        EXPECT_EQ(stmt.queryRow(args).scan(dests).text(), "sql: statement is released");

        sql::Rows rows;
        EXPECT_EQ(f.db->query(c.sql, rows).text(), c.err);
        EXPECT_FALSE(rows.next());
        // Neither failure keeps the connection: one opened in total serves both attempts of all
        // four cases.
        expectStats(*f.db, 1, 1, 1);
    }

    // Arguments that do not match the statement's parameters.
    sql::Stmt stmt;
    ASSERT_FALSE(f.db->prepare("SELECT ?", stmt));
    std::string v;
    const sql::Dest dests[] = {&v};
    const std::string two[] = {"a", "b"};
    // A wrong argument count also surfaces through scan. It does not spoil the statement, which
    // runs normally below once it gets one argument.
    EXPECT_EQ(stmt.queryRow(two).scan(dests).text(), "sql: expected 1 arguments, got 2");
    EXPECT_EQ(stmt.queryRow({}).scan(dests).text(), "sql: expected 1 arguments, got 0");
    expectStats(*f.db, 1, 1, 1);
    const std::string one[] = {"a"};
    EXPECT_FALSE(stmt.queryRow(one).scan(dests));
    EXPECT_EQ(v, "a");
}

TEST(SqlStatement, ReleaseFinalizesEverywhereOnce) {
    // The recording driver exposes the raw SQLite handle, on which the test counts the statements
    // not yet finalized.
    Fixture f(sqltest::kUsers, Record::Connections);

    sql::Stmt stmt;
    ASSERT_FALSE(f.db->prepare("SELECT uid FROM users WHERE name=?", stmt));
    sqlite3* conn = f.rec->at(0);
    ASSERT_TRUE(conn);

    // Released while its run holds the connection: the run still reads, and the
    // statement is finalized once the connection comes back.
    const std::string args[] = {"bob"};
    sql::Row row = stmt.queryRow(args);
    EXPECT_FALSE(stmt.release());
    // Still 1 although release has returned, since the unread row needs the statement. The scan
    // below ends the run and brings the count to 0.
    EXPECT_EQ(sqltest::statementsOn(conn), 1);
    std::string uid;
    const sql::Dest dests[] = {&uid};
    EXPECT_FALSE(row.scan(dests));
    EXPECT_EQ(uid, "u2");
    EXPECT_EQ(sqltest::statementsOn(conn), 0);

    EXPECT_FALSE(stmt.release());
    EXPECT_EQ(stmt.queryRow(args).scan(dests).text(), "sql: statement is released");

    // A statement that goes out of scope is released by its destructor, and a
    // moved statement keeps its SQLite statement.
    {
        sql::Stmt first;
        ASSERT_FALSE(f.db->prepare("SELECT uid FROM users WHERE name=?", first));
        EXPECT_EQ(sqltest::statementsOn(conn), 1);
        sql::Stmt moved = std::move(first);
        EXPECT_EQ(first.queryRow(args).scan(dests).text(), "sql: statement is released");
        EXPECT_FALSE(moved.queryRow(args).scan(dests));
        // The move neither prepared a second statement nor finalized the first.
        EXPECT_EQ(sqltest::statementsOn(conn), 1);
    }
    EXPECT_EQ(sqltest::statementsOn(conn), 0);
    expectStats(*f.db, 1, 1, 1);
}

}  // namespace
