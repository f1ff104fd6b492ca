/*
 * Switches between a caller's stack and a separately mapped one by jumping between saved contexts.
 * The first resume() enters run() through the entry function, and later ones continue inside
 * suspend(). Each jump hands over the context it left, which the side that gains control must
 * store before jumping back. Under the sanitizers each switch is also announced just before its
 * jump.
 */
#include "weft/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include <boost/context/detail/fcontext.hpp>

#include "weft/sanitizer.h"

#ifdef WEFT_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef WEFT_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace ctx = boost::context::detail;

namespace weft {

size_t requestStackSize() { return kSanitized ? 1024 * 1024 : 256 * 1024; }

namespace {
size_t pageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}
}  // namespace

// make_fcontext wants a function of this exact form.
struct FiberEntry {
    // The data is the Fiber that resume() passed to the jump, and fctx is the context resume()
    // left.
    static void enter(ctx::transfer_t t) { static_cast<Fiber*>(t.data)->run(t.fctx); }
};

Fiber* Fiber::create(size_t stackSize) {
    const size_t page = pageSize();
    // Rounds up to whole pages: with 4096-byte pages, 10000 becomes 12288, and the guard page
    // makes the mapping 16384.
    stackSize = (stackSize + page - 1) / page * page;
    const size_t mappingSize = stackSize + page;
    // Reserved, not committed: only the pages the fiber touches cost memory.
    void* mapping = ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    // The lowest page stays inaccessible, so that running off the stack
    // faults instead of writing over a neighbour.
    if (::mprotect(mapping, page, PROT_NONE) != 0) {
        ::munmap(mapping, mappingSize);
        return nullptr;
    }
    auto* fiber = new (std::nothrow) Fiber(mapping, mappingSize, stackSize);
    // No constructor ran, so nothing owns the mapping yet.
    if (!fiber) ::munmap(mapping, mappingSize);
    return fiber;
}

Fiber::Fiber(void* mapping, size_t mappingSize, size_t stackSize)
    : mapping_(mapping),
      mappingSize_(mappingSize),
      stackBottom_(static_cast<char*>(mapping) + pageSize()),
      stackSize_(stackSize) {
    // The stack grows downwards, so its top is passed; nothing runs before the first resume().
    context_ = ctx::make_fcontext(stackBottom_ + stackSize_, stackSize_, &FiberEntry::enter);
#ifdef WEFT_TSAN
    sanitizerFiber_ = __tsan_create_fiber(0);
#endif
}

// Objects still living on a suspended fiber's stack are not destroyed, only their memory is
// unmapped.
Fiber::~Fiber() {
#ifdef WEFT_TSAN
    __tsan_destroy_fiber(sanitizerFiber_);
#endif
    ::munmap(mapping_, mappingSize_);
}

void Fiber::start(Function fn, void* arg) {
    fn_ = fn;
    arg_ = arg;
}

bool Fiber::resume() {
    // Cleared first, so that a plain suspend() does not report an earlier function's return.
    returned_ = false;
#ifdef WEFT_ASAN
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, stackBottom_, stackSize_);
#endif
#ifdef WEFT_TSAN
    sanitizerCaller_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(sanitizerFiber_, 0);
#endif
    ctx::transfer_t t = ctx::jump_fcontext(context_, this);
#ifdef WEFT_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    context_ = t.fctx;
    return returned_;
}

void Fiber::suspend() {
#ifdef WEFT_ASAN
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, callerStackBottom_, callerStackSize_);
#endif
#ifdef WEFT_TSAN
    __tsan_switch_to_fiber(sanitizerCaller_, 0);
#endif
    ctx::transfer_t t = ctx::jump_fcontext(caller_, nullptr);
#ifdef WEFT_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, &callerStackBottom_, &callerStackSize_);
#endif
    // The next resume() may come from another thread, so the old caller context is no longer
    // valid.
    caller_ = t.fctx;
}

void Fiber::run(void* caller) {
    caller_ = caller;
#ifdef WEFT_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &callerStackBottom_, &callerStackSize_);
#endif
    for (;;) {
        fn_(arg_);
        returned_ = true;
        // The next resume() returns here, and the loop then calls what start() has set meanwhile.
        suspend();
    }
}

void Fiber::releaseUnusedStack() {
    // While suspended, context_ is the fiber's stack pointer: its saved
    // registers lie there and above, and nothing below it is in use.
    const size_t page = pageSize();
    auto sp = reinterpret_cast<uintptr_t>(context_);
    auto bottom = reinterpret_cast<uintptr_t>(stackBottom_);
    // With 4096-byte pages, bottom 0x10000 and sp 0x14080, end is 0x13000, so three pages are
    // released.
    uintptr_t end = (sp - 256) & ~(page - 1);
    if (end > bottom) ::madvise(stackBottom_, end - bottom, MADV_DONTNEED);
}

}  // namespace weft
