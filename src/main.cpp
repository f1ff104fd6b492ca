// The task service: checks a login against the users table and lists the
// activities table as tasks with points, answering in indented JSON.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sql/sql.h"
#include "weft/engine.h"
#include "weft/output.h"
#include "weft/panic.h"
#include "weft/stack.h"

// ---- records ------------------------------------------------------------

// A login request body.
struct loginInput {
    std::string Name;
    std::string Password;
};

// One row of table users as answered on success; filled by position from the
// row's columns name, password, uid, role.
struct loginOutput {
    std::string UID;
    std::string Name;
    std::string Password;
    std::string Role;
};

// One row of table activities.
struct task {
    std::string TID;
    std::string Name;
    int64_t Points = 0;
};

// The task-list answer; an absent list is written as null.
struct taskArray {
    std::unique_ptr<std::vector<task>> Tasks;
};

void writeJSON(weft::json::Writer& w, const loginInput& v) {
    w.beginObject();
    w.key("name"); w.string(v.Name);
    w.key("password"); w.string(v.Password);
    w.endObject();
}

void writeJSON(weft::json::Writer& w, const loginOutput& v) {
    w.beginObject();
    w.key("uid"); w.string(v.UID);
    w.key("name"); w.string(v.Name);
    w.key("password"); w.string(v.Password);
    w.key("role"); w.string(v.Role);
    w.endObject();
}

void writeJSON(weft::json::Writer& w, const task& v) {
    w.beginObject();
    w.key("tid"); w.string(v.TID);
    w.key("name"); w.string(v.Name);
    w.key("points"); w.integer(v.Points);
    w.endObject();
}

void writeJSON(weft::json::Writer& w, const std::vector<task>* list) {
    if (!list) {
        w.null();
        return;
    }
    // A long list is written into room made once, not grown step by step.
    size_t bytes = 16;
    for (const task& t : *list) bytes += t.TID.size() + t.Name.size() + 64;
    w.reserve(bytes);
    w.beginArray();
    for (const task& t : *list) writeJSON(w, t);
    w.endArray();
}

void writeJSON(weft::json::Writer& w, const taskArray& v) {
    w.beginObject();
    w.key("tasks"); writeJSON(w, v.Tasks.get());
    w.endObject();
}

// The compact JSON text of a value.
template <typename T>
std::string compactJSON(const T& value) {
    weft::json::Writer w;
    writeJSON(w, value);
    return std::move(w).take();
}

// ---- the database handle and failures -------------------------------------

// The one shared handle, created at start and used for the life of the process.
std::unique_ptr<sql::DB> db;

// Raises a set error as an exception that abandons the request; the failure
// recovery answers it.
[[gnu::noinline]] void checkErr(const sql::Error& err) {
    if (err) throw weft::Panic(err.text(), weft::captureStack());
}

// Whether two texts hold the same bytes, in a time that depends only on their
// lengths, so that how much of a password matched does not show.
bool sameBytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// ---- handlers --------------------------------------------------------------

void login(weft::Context& c) {
    loginInput userData;
    const weft::json::TextField fields[] = {{"name", &userData.Name}, {"password", &userData.Password}};
    if (!c.bindJSON(fields)) return;

    sql::Stmt stmt;
    checkErr(db->prepare("SELECT * FROM users WHERE name=?", stmt));
    // From here the statement is released on every way out: its destructor
    // runs on return and while an exception unwinds.

    loginOutput user;
    weft::writeStdout(userData.Name);

    const std::string args[] = {userData.Name};
    const sql::Dest dests[] = {&user.Name, &user.Password, &user.UID, &user.Role};
    sql::Error err = stmt.queryRow(args).scan(dests);
    if (err) {
        c.indentedJSON(406, compactJSON(userData));
        weft::writeStdout(err.text());
        return;
    }
    if (!sameBytes(user.Password, userData.Password)) {
        c.indentedJSON(405, compactJSON(userData));
        return;
    }
    c.indentedJSON(200, compactJSON(user));
}

void getTasks(weft::Context& c) {
    std::unique_ptr<std::vector<task>> tasks;
    sql::Rows rows;
    checkErr(db->query("SELECT * FROM activities", rows));
    while (rows.next()) {
        task tempTask;
        const sql::Dest dests[] = {&tempTask.TID, &tempTask.Name, &tempTask.Points};
        if (rows.scan(dests)) {
            rows.close();
            c.indentedJSON(404, compactJSON(tasks.get()));
            return;
        }
        if (!tasks) tasks = std::make_unique<std::vector<task>>();
        tasks->push_back(tempTask);
    }
    rows.close();
    // The records go as soon as their text is made: a long list is then
    // held only once while the answer is laid out and sent.
    std::string compact = compactJSON(taskArray{std::move(tasks)});
    c.indentedJSON(200, std::move(compact));
}

// ---- start-up --------------------------------------------------------------

void init() {
    sql::Error ignored;
    db = sql::open("sqlite3", "./database/data.db", ignored);
}

int main() {
    weft::initialize();
    weft::initStackListing();
    sql::registerDriver("sqlite3", sql::sqliteDriver());
    init();

    auto engine = weft::Engine::withDefaults();
    engine->handle("POST", "/login", WEFT_HANDLER(login));
    engine->handle("GET", "/getTasks", WEFT_HANDLER(getTasks));
    engine->run("localhost:8080");
    // Serving has failed. Workers may still be serving connections with `db`
    // and the engine, so nothing is destroyed: the process ends here.
    std::_Exit(0);
}
