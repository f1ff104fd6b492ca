#include "weft/server.h"

#include <unistd.h>

#include "weft/closer.h"
#include "weft/listener.h"
#include "weft/workers.h"

namespace weft {

std::string serve(const Engine& engine, std::string_view address) {
    std::string error;
    std::optional<Listener> listener = listenOn(address, error);
    if (!listener) return error;
    // Both live as long as the process: serving ends only when it does.
    Closer* closer = Closer::start(error);
    Workers* workers = closer ? Workers::start(engine, *closer, error) : nullptr;
    if (!workers) {
        ::close(listener->fd);
        return error;
    }
    return acceptConnections(*listener, [workers](int fd, std::string peer, std::string local) {
        workers->add(fd, std::move(peer), std::move(local));
    });
}

}  // namespace weft
