// The texts of SQLite's errors, with and without a system error number.
#include <gtest/gtest.h>

#include "sql/sqlite_error.h"

namespace {

// The number chooses what follows the message: 0 adds nothing, a number with a known text adds
// that text with its first letter lowered, and the remaining ones add "errno" and the number. The
// lowering is skipped for "RFS", where it would spoil an abbreviation.
TEST(SqlErrorText, SystemErrorNumbers) {
    struct Case {
        int number;
        const char* text;
    };
    const Case cases[] = {
        {0, "unable to open database file"},
        {2, "unable to open database file: no such file or directory"},
        {13, "unable to open database file: permission denied"},
        {21, "unable to open database file: is a directory"},
        {73, "unable to open database file: RFS specific error"},  // second letter a capital: kept
        {116, "unable to open database file: stale NFS file handle"},
        {41, "unable to open database file: errno 41"},
        {58, "unable to open database file: errno 58"},
        {133, "unable to open database file: errno 133"},
        {4000, "unable to open database file: errno 4000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(sql::detail::sqliteErrorText("unable to open database file", 14, c.number), c.text);
    }
}

// The code's own text is used only when the message is empty; the last case has both a code and a
// message, and the message wins unchanged.
TEST(SqlErrorText, AnEmptyMessageFallsBackToTheCodesText) {
    EXPECT_EQ(sql::detail::sqliteErrorText("", 5, 0), "database is locked");
    EXPECT_EQ(sql::detail::sqliteErrorText("", 26, 0), "file is not a database");
    EXPECT_EQ(sql::detail::sqliteErrorText("no such table: users", 1, 0), "no such table: users");
}

}  // namespace
