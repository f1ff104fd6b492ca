/*
 * Holds the process-wide mode and gates the debug messages on it. The variable has no lock, so
 * initMode() or set_mode() must run before other threads read it.
 */
#include "weft/mode.h"

#include <cstdlib>
#include <string>

#include "weft/output.h"
#include "weft/stack.h"

namespace weft {
namespace {

// Set once during start-up, before any thread but the first exists, and only
// read afterwards.
Mode currentMode = debug;

[[noreturn, gnu::noinline]] void unknownMode(std::string_view value) {
    std::string report = "weft mode unknown: ";
    report.append(value);
    report.append(" (available mode: debug release test)\n\n");
    report.append(stackListing(captureStack()));
    writeStderr(report);
    // Ends the process without running exit handlers or static destructors; the report is already
    // out, since writeStderr does not buffer.
    std::_Exit(2);
}

}  // namespace

void initMode() {
    const char* value = std::getenv("WEFT_MODE");
    std::string_view v = value ? value : "";
    // Matching is exact, so "Debug" or "debug " falls through to unknownMode and ends the process.
    if (v.empty() || v == "debug") currentMode = debug;
    else if (v == "release") currentMode = release;
    else if (v == "test") currentMode = test;
    else unknownMode(v);
}

void set_mode(Mode m) { currentMode = m; }
Mode mode() { return currentMode; }

void debugPrint(std::string_view message) {
    if (currentMode != debug) return;
    std::string line = "[WEFT-debug] ";
    line.append(message);
    // The prefix makes back() valid even for an empty message.
    if (line.back() != '\n') line.push_back('\n');
    writeStdout(line);
}

void debugPrintError(std::string_view message) {
    if (currentMode != debug) return;
    std::string line = "[WEFT-debug] [ERROR] ";
    line.append(message);
    line.push_back('\n');
    writeStderr(line);
}

}  // namespace weft
