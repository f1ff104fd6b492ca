// The HTTP/1.1 server: binds the address, accepts connections on the calling
// thread and serves them on the workers (workers.h), each request on a fiber
// of its own, each answer through the engine.
#pragma once

#include <string>
#include <string_view>

namespace weft {

class Engine;

// Serves until accepting fails for good; returns the error's message
// ("listen tcp 127.0.0.1:8080: bind: address already in use").
std::string serve(const Engine& engine, std::string_view address);

}  // namespace weft
