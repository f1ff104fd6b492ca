// Call stacks: captured cheaply where an error is raised, and turned into a
// readable listing (file, line, function, source text) only when someone
// reports it. The listing reads this executable's own debug information, so
// the program must be built with -g.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace weft {

// The code addresses of a call stack, innermost frame first. Each address lies
// inside its frame's call instruction, so it resolves to the line of the call.
struct Stack {
    std::vector<uintptr_t> pcs;
};

// Prepares the reader of this executable's debug information and loads it, so
// that the first report pays nothing for it. Call once at start-up, before
// other threads exist; the listing also works without it, only slower the
// first time.
void initStackListing();

// The caller's stack: the first entry is the function that called
// captureStack, the last the outermost frame the unwinder can reach.
Stack captureStack();

// One entry per frame, inlined calls as entries of their own, innermost
// first: "<file>:<line> (0x<address>)\n", then, when that source file can be
// read, "\t<function>: <source line>\n" ("???" for an unknown function or a
// line outside the file). Frames with no source information (code without
// debug information, the ends of the thread) are left out.
std::string stackListing(const Stack& stack);

}  // namespace weft
