#include "weft/panic.h"

#include <utility>

namespace weft {

Panic::Panic(std::string text, Stack stack) : text_(std::move(text)), stack_(std::move(stack)) {}

const char* Panic::what() const noexcept { return text_.c_str(); }

}  // namespace weft
