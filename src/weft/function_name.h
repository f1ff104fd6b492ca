// How a function is named in a stack listing: short enough to read at a
// glance, yet with the class that a member function belongs to.
#pragma once

#include <string>
#include <string_view>

namespace weft {

// The name of the function behind a symbol (mangled or plain), without its
// namespaces, return type, parameter list or qualifiers, but with its
// enclosing classes: "_ZNK4weft7Context6statusEv" gives "Context::status",
// "_ZN4weft12_GLOBAL__N_16reportEv" gives "report", "main" stays "main". A
// symbol that does not demangle is kept as it is.
std::string shortFunctionName(std::string_view symbol);

}  // namespace weft
