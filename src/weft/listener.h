// The listening socket: resolving and binding the address, and accepting
// connections with the retry rules of the server log.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

struct Listener {
    int fd;
    std::string address;  // what it is bound to: "127.0.0.1:8080"
};

// Resolves "host:port" (the first IPv4 address found, else the first one),
// binds it with address reuse and listens with the system's largest
// backlog. On failure gives the error's message, e.g. "listen tcp
// 127.0.0.1:8080: bind: address already in use".
std::optional<Listener> listenOn(std::string_view address, std::string& error);

// Each accepted connection: its socket (non-blocking, with no-delay and
// keep-alive set), the peer's address and ours ("1.2.3.4:5678", "[::1]:5678").
using Accepted = std::function<void(int fd, std::string peer, std::string local)>;

// Accepts connections one at a time until an accept fails with an error
// that is not retried; returns that error's message. Failures for want of
// descriptors or memory, resets and time-outs are retried after a growing
// pause (5 ms doubling up to 1 s) that the server log announces.
std::string acceptConnections(const Listener& listener, const Accepted& accepted);

}  // namespace weft
