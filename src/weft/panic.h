// The exception that abandons a request on an error: it carries the error's
// text and the call stack where it was raised, because the unwinding that
// brings it to the failure recovery discards that stack.
#pragma once

#include <exception>
#include <string>

#include "weft/stack.h"

namespace weft {

// Raised to abandon the request; the failure recovery reports and answers it.
class Panic : public std::exception {
public:
    // An exception carrying `text` and the stack captured at the raise point.
    Panic(std::string text, Stack stack);
    // The error's text.
    const char* what() const noexcept override;
    // The error's text, as given.
    const std::string& text() const { return text_; }
    // The stack as it stood where the error was raised.
    const Stack& stack() const { return stack_; }

private:
    std::string text_;
    Stack stack_;
};

}  // namespace weft
