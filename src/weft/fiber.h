// A small stackful coroutine: a function that runs on a stack of its own and
// can suspend itself, to be resumed later, possibly by another thread.
//
// The server runs each request on one, so that a request waiting for its
// client (the rest of a body, room in the socket to send) gives its thread
// back to the event loop instead of holding it.
//
//   idle --start()+resume()--> running --suspend()--> suspended --resume()--> running
//   running --the function returns--> idle (resume() returns true; the fiber can start again)
//
// A fiber is used by one thread at a time; whoever hands a suspended fiber
// to another thread provides the ordering (the server does it through its
// connection's hand-off).
#pragma once

#include <cstddef>

namespace weft {

class Fiber {
public:
    using Function = void (*)(void* arg);

    // A fiber with a stack of `stackSize` bytes (and a guard page below it);
    // nullptr when the memory cannot be had.
    static Fiber* create(size_t stackSize);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Sets the function the next resume() runs; only while idle.
    void start(Function fn, void* arg);
    // Runs the fiber until it suspends or its function returns; true when it
    // returned (the fiber is idle again).
    bool resume();
    // On the fiber only: back to the resume() that ran it.
    void suspend();
    // Gives the stack pages below those in use back to the system: called
    // while suspended for a wait that may last, so that a parked request
    // holds only the stack it really uses.
    void releaseUnusedStack();

private:
    friend struct FiberEntry;
    Fiber(void* mapping, size_t mappingSize, size_t stackSize);
    // The fiber's own loop: runs each started function, then suspends.
    [[noreturn]] void run(void* caller);

    void* mapping_;  // guard page, then the stack
    size_t mappingSize_;
    char* stackBottom_;  // lowest usable address
    size_t stackSize_;
    void* context_ = nullptr;  // where the fiber continues
    void* caller_ = nullptr;   // where suspend() goes back to
    Function fn_ = nullptr;
    void* arg_ = nullptr;
    bool returned_ = false;
    // Sanitizer bookkeeping (unused in plain builds).
    const void* callerStackBottom_ = nullptr;
    size_t callerStackSize_ = 0;
    void* sanitizerFiber_ = nullptr;
    void* sanitizerCaller_ = nullptr;
};

// The stack size request fibers get: room for a handler, SQLite and a
// failure report with its call listing; sanitizer builds need more.
size_t requestStackSize();

}  // namespace weft
