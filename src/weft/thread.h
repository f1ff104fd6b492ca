// Starting the server's own threads: detached, with a stack sized for what
// runs on them instead of the system's default of several megabytes.
#pragma once

#include <cstddef>
#include <string>

namespace weft {

// Starts fn(arg) on a new detached thread. False, with the system's error
// text in `error`, when no thread can be had (a task or process limit, no
// memory); the caller carries on without it.
bool startThread(size_t stackSize, void (*fn)(void*), void* arg, std::string& error);

// The stack the server's threads get: they run event loops and the
// monitor; requests run on fibers of their own.
size_t serverThreadStackSize();

}  // namespace weft
