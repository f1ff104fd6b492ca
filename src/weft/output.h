// The process's two text streams. Every message is one write(2), unbuffered,
// and no message of any length is split by another written here, on a
// file, a terminal or a pipe; nothing is lost when the process is killed. A broken pipe is
// left to SIGPIPE's default action, which ends the process.
#pragma once

#include <string_view>

namespace weft {

// Writes the whole message to standard output. Failures are ignored.
void writeStdout(std::string_view message);
// Writes the whole message to standard error. Failures are ignored.
void writeStderr(std::string_view message);

// The server log on standard error: "YYYY/MM/DD HH:MM:SS " (local time), the
// message, and a line end when the message has none.
void serverLog(std::string_view message);

}  // namespace weft
