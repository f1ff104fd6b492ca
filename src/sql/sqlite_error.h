// SQLite's errors as the layer's Error values, private to the SQL layer.
#pragma once

#include <string_view>

#include "sql/sql.h"

namespace sql::detail {

// The error recorded on the connection by the call that just failed: its
// message, and the system error's text when SQLite recorded one for the failure.
// Read it right after the failing call, under the connection's lock.
Error sqliteError(sqlite3* db);

// The text of an SQLite error: the message (or SQLite's standard text for the
// primary code when the message is empty), then ": " and the text of the system
// error number when that number is not 0.
std::string sqliteErrorText(std::string_view message, int primaryCode, int systemErrno);

}  // namespace sql::detail
