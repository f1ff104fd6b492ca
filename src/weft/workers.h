// The workers: the threads that serve connections, and the monitor that
// adds workers while the others are held in long calls.
//
// Connections are dealt round-robin to shards, one per CPU the process may
// use; each shard is an epoll set with workers of its own (one to start
// with), so that workers do not all contend for one set's lock. A socket is
// armed with EPOLLONESHOT, so one worker at a time owns its connection:
//
//   idle (armed for input) --readable--> a worker runs a request fiber on it
//     --> every whole request answered, no more bytes ----> idle
//     --> the fiber waits for the client (a body, room to send) ----> parked
//     --> the connection closes ----> closed now, or handed to the closer
//   parked (armed for what it waits for) --ready--> any worker of the shard resumes its fiber
//
// So a client that stalls holds a suspended fiber (its used stack and its
// context) and no thread; an idle connection holds neither. A worker that
// blocks in the database (its busy timeout) or on a stream that does not
// drain does hold its thread: the monitor then adds workers to its shard, so
// that the shard's other connections are still served.
#pragma once

#include <string>

namespace weft {

class Closer;
class Engine;

class Workers {
public:
    // Starts the shards and their first workers, and the monitor; nullptr,
    // with the error, when not one worker can start.
    static Workers* start(const Engine& engine, Closer& closer, std::string& error);

    // Takes an accepted socket to serve. Only the accepting thread calls it.
    void add(int fd, std::string peer, std::string local);

    struct State;  // the shards, their workers and the monitor's view of them

private:
    explicit Workers(State* state) : state_(state) {}
    State* state_;
    size_t next_ = 0;  // the shard the next connection goes to
};

}  // namespace weft
