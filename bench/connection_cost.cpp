// What one pooled connection costs: the parts of an open (sqlite3_open_v2,
// each of the three settings, the first read of the schema) and of a close,
// each with the share spent in SQLite's memory allocator, and the task query
// on an open connection for scale. Single-threaded, so the figures are the
// work itself, not waits on other threads.
//
//   g++ -O2 -std=c++20 bench/connection_cost.cpp -lsqlite3 -o connection-cost
//   ./connection-cost DATABASE [ROUNDS]
//
// Prints one "conncost" line of median microseconds per part.
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// SQLite's allocator, wrapped so that the time spent in it can be told apart.
sqlite3_mem_methods realMem;
double memNanos = 0;
long memCalls = 0;

double since(Clock::time_point t) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

void* timedMalloc(int n) {
    const auto t = Clock::now();
    void* p = realMem.xMalloc(n);
    memNanos += since(t);
    ++memCalls;
    return p;
}
void timedFree(void* p) {
    const auto t = Clock::now();
    realMem.xFree(p);
    memNanos += since(t);
    ++memCalls;
}
void* timedRealloc(void* p, int n) {
    const auto t = Clock::now();
    void* q = realMem.xRealloc(p, n);
    memNanos += since(t);
    ++memCalls;
    return q;
}

struct Part {
    const char* name;
    std::vector<double> micros, memMicros;
    void add(double nanos, double mem) {
        micros.push_back(nanos / 1000);
        memMicros.push_back(mem / 1000);
    }
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

// Runs `step` and charges its time, and its allocator's time, to the part.
template <typename F>
void measure(Part& part, F step) {
    const double mem0 = memNanos;
    const auto t = Clock::now();
    step();
    const double total = since(t);
    part.add(total, memNanos - mem0);
}

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: connection-cost DATABASE [ROUNDS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;

    // Two passes: the times of the parts with SQLite's allocator as it is, then
    // the allocator's share with it wrapped in a timer (which adds its own cost
    // to every call, so those totals are not used).
    Part openFull{"open_fullmutex"}, openNo{"open_nomutex"}, busy{"busy_timeout"}, locking{"locking_mode"},
        sync{"synchronous_with_schema"}, syncAgain{"synchronous_again"}, query{"task_query"}, close{"close"};
    Part* parts[] = {&openFull, &openNo, &busy, &locking, &sync, &syncAgain, &query, &close};
    std::vector<double> plain[std::size(parts)];
    for (int pass = 0; pass < 2; ++pass) {
        sqlite3_shutdown();
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // as the service runs it
        sqlite3_config(SQLITE_CONFIG_GETMALLOC, &realMem);
        if (pass == 1) {
            sqlite3_mem_methods timed = realMem;
            timed.xMalloc = timedMalloc;
            timed.xFree = timedFree;
            timed.xRealloc = timedRealloc;
            sqlite3_config(SQLITE_CONFIG_MALLOC, &timed);
        }
        sqlite3_initialize();
        for (Part* p : parts) p->micros.clear(), p->memMicros.clear();
        memCalls = 0;
        const int base = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
        for (int i = 0; i < rounds; ++i) {
            sqlite3* db = nullptr;
            // The open with SQLite's own mutex, as before, then closed at once.
            measure(openFull, [&] { check(sqlite3_open_v2(path.c_str(), &db, base | SQLITE_OPEN_FULLMUTEX, nullptr), db, "open"); });
            sqlite3_close_v2(db);

            measure(openNo, [&] { check(sqlite3_open_v2(path.c_str(), &db, base | SQLITE_OPEN_NOMUTEX, nullptr), db, "open"); });
            measure(busy, [&] { check(sqlite3_exec(db, "PRAGMA busy_timeout = 5000;", nullptr, nullptr, nullptr), db, "busy"); });
            measure(locking, [&] { check(sqlite3_exec(db, "PRAGMA locking_mode = NORMAL;", nullptr, nullptr, nullptr), db, "locking"); });
            measure(sync, [&] { check(sqlite3_exec(db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr), db, "sync"); });
            measure(syncAgain, [&] { check(sqlite3_exec(db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr), db, "sync"); });
            measure(query, [&] {
                sqlite3_stmt* stmt = nullptr;
                check(sqlite3_prepare_v2(db, "SELECT * FROM activities", -1, &stmt, nullptr), db, "prepare");
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                }
                sqlite3_finalize(stmt);
            });
            measure(close, [&] { sqlite3_close_v2(db); });
        }
        if (pass == 0) {
            for (size_t i = 0; i < std::size(parts); ++i) plain[i] = parts[i]->micros;
        }
    }

    std::printf("conncost rounds=%d", rounds);
    for (size_t i = 0; i < std::size(parts); ++i) {
        std::printf(" %s_us=%.2f %s_malloc_us=%.2f", parts[i]->name, Part::median(plain[i]), parts[i]->name,
                    Part::median(parts[i]->memMicros));
    }
    std::printf(" allocator_calls_per_round=%ld\n", memCalls / rounds);
    return 0;
}
