// Reason phrases of the status codes the layer can answer.
#pragma once

#include <string_view>

namespace weft {

// The standard reason phrase, or "" for a code without one.
std::string_view reasonPhrase(int code);

// Whether an answer with this status may carry a body (not 1xx, 204, 304).
inline bool bodyAllowed(int code) { return !(code >= 100 && code < 200) && code != 204 && code != 304; }

}  // namespace weft
