// The closing drain. When an answer closes its connection the client may
// still be sending (the rest of a body, pipelined requests); closing the
// socket then would reset the connection, and the client could lose the
// answer. So the server stops its own side first and keeps reading, and
// dropping, what arrives until the client closes, 4 MiB have been read or
// half a second has passed. One thread does this for every closing
// connection, so a client that neither reads nor closes holds no worker.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace weft {

class Closer {
public:
    // Starts the closer's thread; nullptr, with the error, when it cannot.
    static Closer* start(std::string& error);

    // Takes the socket: shuts its sending side and closes it after the drain.
    void close(int fd);

private:
    struct Lingering;
    Closer() = default;
    static void loop(void* self);
    void takeIncoming();
    void drain(Lingering* l);
    void finish(Lingering* l);

    int epoll_ = -1;
    int wake_ = -1;              // an eventfd: new sockets are waiting in incoming_
    std::mutex lock_;            // guards incoming_
    std::vector<int> incoming_;  // sockets handed over by workers, not yet taken
    Lingering* head_ = nullptr;  // the closer's own list, oldest (first to expire) first
    Lingering* tail_ = nullptr;
};

}  // namespace weft
