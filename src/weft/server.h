// The HTTP/1.1 server: binds the address, accepts connections on the calling
// thread and serves each connection's requests one after another on a pool of
// worker threads that grows while its threads are held in long calls.
#pragma once

#include <string>
#include <string_view>

namespace weft {

class Engine;

// The CPUs this process may run on (its affinity mask, not the machine's):
// the server keeps one epoll set with its workers per CPU.
unsigned usableCpus();

// Serves until accepting fails for good; returns the error's message
// ("listen tcp 127.0.0.1:8080: bind: address already in use").
std::string serve(Engine& engine, std::string_view address);

}  // namespace weft
