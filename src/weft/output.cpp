#include "weft/output.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

namespace weft {
namespace {

// One message, one write(2). A message of up to PIPE_BUF bytes needs no lock
// of ours: the kernel writes it whole and unsplit to a pipe, a terminal or a
// file. Longer messages, and the rest of a write that was cut short (a
// signal, a full disk), go on under the stream's lock, so messages written
// through here never split each other.
void writeWhole(int fd, std::mutex& lock, std::string_view message) {
    if (message.size() <= PIPE_BUF) {
        for (;;) {
            ssize_t n = ::write(fd, message.data(), message.size());
            if (n >= 0) {
                message.remove_prefix(static_cast<size_t>(n));
                break;
            }
            if (errno != EINTR) return;  // EPIPE has raised SIGPIPE already; anything else is ignored
        }
        if (message.empty()) return;
    }
    std::lock_guard<std::mutex> guard(lock);
    while (!message.empty()) {
        ssize_t n = ::write(fd, message.data(), message.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        message.remove_prefix(static_cast<size_t>(n));
    }
}

std::mutex stdoutLock;
std::mutex stderrLock;

}  // namespace

void writeStdout(std::string_view message) { writeWhole(STDOUT_FILENO, stdoutLock, message); }
void writeStderr(std::string_view message) { writeWhole(STDERR_FILENO, stderrLock, message); }

void serverLog(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line(stamp, n);
    line.append(message);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    writeStderr(line);
}

}  // namespace weft
