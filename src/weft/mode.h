// The HTTP layer's mode and its debug messages.
#pragma once

#include <string>
#include <string_view>

namespace weft {

// The three modes: debug writes the debug lines ("[WEFT-debug] ") and puts the
// request dump in failure reports; release and test do neither.
enum Mode { debug, release, test };

// Reads WEFT_MODE once: unset or empty selects debug; "debug", "release" and
// "test" (exact bytes) select that mode. Any other value ends the process with
// exit status 2 and a report on standard error.
void initMode();

// Selects a mode in code, before the engine is created.
void set_mode(Mode m);

// The mode in force.
Mode mode();

// In debug mode only: "[WEFT-debug] " + message, plus a line end when the
// message has none, written to standard output in one write.
void debugPrint(std::string_view message);

// In debug mode only: the error that ended serving, on standard error.
void debugPrintError(std::string_view message);

}  // namespace weft
