#include "weft/stack.h"

#include <backtrace.h>
#include <fcntl.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>

#include "text/hex.h"
#include "weft/function_name.h"

namespace weft {
namespace {

// The reader's complaints (no debug information, an unreadable executable)
// only mean that some frames have no source information; those frames are
// left out of the listing, which is all the caller can do about it.
void ignoreError(void*, const char*, int) {}

// libbacktrace's state for this executable. It caches the debug information
// it has read and cannot be freed, so there is one for the process, made on
// first use and never replaced; it is made for use by many threads at once.
backtrace_state* debugInfo() {
    static backtrace_state* const state = backtrace_create_state(nullptr, /*threaded=*/1, ignoreError, nullptr);
    return state;
}

// Serialises the calls into libbacktrace. Its threaded mode is meant to be
// safe without this, but it reaches that through atomics in code built
// without sanitizer instrumentation, which a thread sanitizer cannot follow;
// a lock makes the ordering plain. Held only while addresses are resolved,
// which is quick once the debug information is loaded.
std::mutex& readerLock() {
    static std::mutex lock;
    return lock;
}

struct Unwinding {
    std::vector<uintptr_t>& pcs;
    int skip;
};

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* arg) {
    auto& u = *static_cast<Unwinding*>(arg);
    int beforeInstruction = 0;
    uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (u.skip > 0) {
        --u.skip;
        return _URC_NO_REASON;
    }
    if (pc == 0) return _URC_END_OF_STACK;
    // A return address points just past the call, which may already be the
    // next line, or another function's code after a call that never returns.
    // One byte back lies inside the call instruction itself.
    if (!beforeInstruction) --pc;
    u.pcs.push_back(pc);
    return _URC_NO_REASON;
}

// One frame as the debug information describes it; inlined calls give
// several of these for one address.
struct Frame {
    uintptr_t pc;
    std::string file;
    int line;
    std::string function;  // empty when unknown
};

int collectSourceFrame(void* data, uintptr_t pc, const char* file, int line, const char* function) {
    if (file == nullptr) return 0;  // no source information: left out
    static_cast<std::vector<Frame>*>(data)->push_back(Frame{pc, file, line, function ? function : ""});
    return 0;
}

void collectSymbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
    if (symbol != nullptr) *static_cast<std::string*>(data) = symbol;
}

// The debug information names a function of internal linkage (in an
// anonymous namespace, a lambda's call operator) only by its bare name, which
// drops the class of a member. The symbol table still holds its mangled
// name, which gives the class back; it is used when it names the same
// function.
void qualifyFromSymbol(backtrace_state* state, Frame& frame) {
    if (frame.function.empty() || frame.function.starts_with("_Z")) return;
    std::string symbol;
    backtrace_syminfo(state, frame.pc, collectSymbol, ignoreError, &symbol);
    if (!symbol.starts_with("_Z")) return;
    std::string qualified = shortFunctionName(symbol);
    // Clones of a function (".cold", ".isra.0") demangle to its own name.
    if (qualified.size() > frame.function.size() + 2 && qualified.ends_with(frame.function) &&
        std::string_view(qualified).substr(qualified.size() - frame.function.size() - 2, 2) == "::")
        frame.function = std::move(symbol);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<std::string> readWholeFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string data;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return data;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;  // a folder, an I/O error
        }
        data.append(buffer, static_cast<size_t>(n));
    }
}

// Lines split at each line feed: a text that ends with one has an empty last
// line after it.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        size_t lf = text.find('\n');
        if (lf == std::string_view::npos) break;
        lines.push_back(text.substr(0, lf));
        text.remove_prefix(lf + 1);
    }
    lines.push_back(text);
    return lines;
}

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view space = " \t\n\v\f\r";
    size_t begin = s.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

// The source text of the last file read successfully, for the frames that
// follow in the same file (most do: a listing walks up one call chain).
struct SourceCache {
    std::string file;
    std::string text;
    std::vector<std::string_view> lines;  // views into `text`

    // The lines of `file`, or nullptr when it cannot be read; a file that
    // cannot be read leaves the cache as it was and is tried again next time.
    const std::vector<std::string_view>* linesOf(const std::string& path) {
        if (!lines.empty() && path == file) return &lines;
        std::optional<std::string> read = readWholeFile(path);
        if (!read) return nullptr;
        file = path;
        text = std::move(*read);
        lines = splitLines(text);
        return &lines;
    }
};

void appendEntry(std::string& out, const Frame& frame, SourceCache& sources) {
    out.append(frame.file);
    out.push_back(':');
    out.append(std::to_string(frame.line));
    out.append(" (0x");
    text::appendHex(out, frame.pc);
    out.append(")\n");
    const std::vector<std::string_view>* lines = sources.linesOf(frame.file);
    if (lines == nullptr) return;
    out.push_back('\t');
    out.append(frame.function.empty() ? std::string("???") : shortFunctionName(frame.function));
    out.append(": ");
    if (frame.line >= 1 && static_cast<size_t>(frame.line) <= lines->size()) {
        out.append(trimSpace((*lines)[static_cast<size_t>(frame.line) - 1]));
    } else {
        out.append("???");
    }
    out.push_back('\n');
}

}  // namespace

void initStackListing() {
    backtrace_state* state = debugInfo();
    if (state == nullptr) return;
    // Resolving one address of our own reads the debug information now,
    // instead of on the first failure while requests are being served.
    std::vector<Frame> ignored;
    std::lock_guard hold(readerLock());
    backtrace_pcinfo(state, reinterpret_cast<uintptr_t>(&initStackListing), collectSourceFrame, ignoreError, &ignored);
}

[[gnu::noinline]] Stack captureStack() {
    Stack stack;
    stack.pcs.reserve(32);
    Unwinding u{stack.pcs, /*skip captureStack itself*/ 1};
    _Unwind_Backtrace(collectFrame, &u);
    return stack;
}

std::string stackListing(const Stack& stack) {
    backtrace_state* state = debugInfo();
    if (state == nullptr) return {};
    std::vector<Frame> frames;
    std::unique_lock hold(readerLock());
    for (uintptr_t pc : stack.pcs) {
        size_t first = frames.size();
        backtrace_pcinfo(state, pc, collectSourceFrame, ignoreError, &frames);
        // The last frame of an address is the function whose code it is; the
        // ones before it were inlined into it.
        if (frames.size() > first) qualifyFromSymbol(state, frames.back());
    }
    hold.unlock();
    std::string out;
    SourceCache sources;
    for (const Frame& frame : frames) appendEntry(out, frame, sources);
    return out;
}

}  // namespace weft
