/*
 * Starts detached threads, passing the function and its argument in a heap block that exactly one
 * side frees.
 */
#include "weft/thread.h"

#include <pthread.h>

#include "text/errno_text.h"
#include "weft/sanitizer.h"

namespace weft {

size_t serverThreadStackSize() { return kSanitized ? 1024 * 1024 : 128 * 1024; }

bool startThread(size_t stackSize, void (*fn)(void*), void* arg, std::string& error) {
    struct Start {
        void (*fn)(void*);
        void* arg;
    };
    // On the heap because startThread may return before the new thread reads it.
    auto* start = new Start{fn, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            // Copied and freed before the call, so the block is gone even if fn never returns.
            Start s = *static_cast<Start*>(p);
            delete static_cast<Start*>(p);
            s.fn(s.arg);
            return nullptr;
        },
        start);
    pthread_attr_destroy(&attr);
    if (rc == 0) return true;
    // No thread took the block over, so it is freed here.
    delete start;
    error = text::errnoText(rc);
    return false;
}

}  // namespace weft
