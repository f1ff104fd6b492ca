#include "weft/output.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "weft/log_time.h"

namespace weft {
namespace {

// A stream's lock. The kernel writes a message of up to PIPE_BUF bytes whole
// and in one piece, to a pipe, a terminal or a file, so short messages are
// written side by side, each holding the lock shared. A longer one may be
// taken in parts (a full pipe takes what fits), and another write could land
// between them: it holds the lock alone, and so does the rest of a write
// that was cut short (a signal, a full disk). Writers go first, so that a
// long record is not held back for ever by a stream of short ones.
class StreamLock {
public:
    StreamLock() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    void shared() { pthread_rwlock_rdlock(&lock_); }
    void alone() { pthread_rwlock_wrlock(&lock_); }
    void release() { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
};

// Writes what it can; false when the stream failed (EPIPE has raised
// SIGPIPE already; any other failure is ignored).
bool writeSome(int fd, std::string_view& message) {
    for (;;) {
        ssize_t n = ::write(fd, message.data(), message.size());
        if (n >= 0) {
            message.remove_prefix(static_cast<size_t>(n));
            return true;
        }
        if (errno != EINTR) return false;
    }
}

// One message, one write(2), never split by another message written here.
void writeWhole(int fd, StreamLock& lock, std::string_view message) {
    if (message.size() <= PIPE_BUF) {
        lock.shared();
        bool ok = writeSome(fd, message);
        lock.release();
        if (!ok || message.empty()) return;
    }
    lock.alone();
    while (!message.empty() && writeSome(fd, message)) {
    }
    lock.release();
}

StreamLock stdoutLock;
StreamLock stderrLock;

}  // namespace

void writeStdout(std::string_view message) { writeWhole(STDOUT_FILENO, stdoutLock, message); }
void writeStderr(std::string_view message) { writeWhole(STDERR_FILENO, stderrLock, message); }

void serverLog(std::string_view message) {
    std::string line;
    appendLogTime(line, localNow(), " ");
    line.push_back(' ');
    line.append(message);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    writeStderr(line);
}

}  // namespace weft
