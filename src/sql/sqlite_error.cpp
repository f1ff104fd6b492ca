// Reading an error off a SQLite connection and writing its text.
#include "sql/sqlite_error.h"

#include <sqlite3.h>

#include "text/errno_text.h"

namespace sql::detail {

namespace {

// SQLite keeps the system error number of the last failing file-system call
// whatever happened since; it only belongs to a failure to open a file or an
// I/O failure other than running out of memory.
bool carriesSystemErrno(int primaryCode, int extendedCode) {
    return primaryCode == SQLITE_CANTOPEN || (primaryCode == SQLITE_IOERR && extendedCode != SQLITE_IOERR_NOMEM);
}

}  // namespace

Error sqliteError(sqlite3* db) {
    const int code = sqlite3_errcode(db);
    const int extended = sqlite3_extended_errcode(db);
    const int sysErrno = carriesSystemErrno(code, extended) ? sqlite3_system_errno(db) : 0;
    const char* message = sqlite3_errmsg(db);
    return Error(sqliteErrorText(message ? message : "", code, sysErrno));
}

std::string sqliteErrorText(std::string_view message, int primaryCode, int systemErrno) {
    std::string out(message.empty() ? std::string_view(sqlite3_errstr(primaryCode)) : message);
    if (systemErrno != 0) {
        out += ": ";
        out += text::errnoText(systemErrno);
    }
    return out;
}

}  // namespace sql::detail
