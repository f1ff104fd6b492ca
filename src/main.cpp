// The task service: checks a login against the users table and lists the
// activities table as tasks with points, answering in indented JSON.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "sql/sql.h"
#include "weft/engine.h"
#include "weft/output.h"
#include "weft/panic.h"
#include "weft/stack.h"

namespace {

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

void writeJSON(weft::json::Writer& w, const loginInput& v) {
    w.beginObject();
    w.key("name");
    w.string(v.Name);
    w.key("password");
    w.string(v.Password);
    w.endObject();
}

void writeJSON(weft::json::Writer& w, const loginOutput& v) {
    w.beginObject();
    w.key("uid");
    w.string(v.UID);
    w.key("name");
    w.string(v.Name);
    w.key("password");
    w.string(v.Password);
    w.key("role");
    w.string(v.Role);
    w.endObject();
}

void writeJSON(weft::json::Writer& w, const task& v) {
    w.beginObject();
    w.key("tid");
    w.string(v.TID);
    w.key("name");
    w.string(v.Name);
    w.key("points");
    w.integer(v.Points);
    w.endObject();
}

// The indented JSON text of a record.
template <typename T>
std::string indentedJSON(const T& value) {
    weft::json::Writer w;
    writeJSON(w, value);
    return std::move(w).take();
}

// The task-list answer: the record {"tasks": Tasks}, whose list Tasks is
// absent (null) until its first task is appended. The list is held as the
// indented text that the answer gives it, written as each task is appended:
// a long list is then held once, never as records and as text at once.
class taskArray {
public:
    // Appends a copy of the task to the end of Tasks.
    void append(const task& t) {
        if (!present_) {
            w_.beginObject();
            w_.key("tasks");
            prefix_ = w_.text().size();
            w_.beginArray();
            present_ = true;
        }
        writeJSON(w_, t);
    }

    // The answer: the record with its list.
    std::string json() && {
        if (!present_) {
            w_.beginObject();
            w_.key("tasks");
            w_.null();
        } else {
            w_.endArray();
        }
        w_.endObject();
        return std::move(w_).take();
    }

    // The bare list Tasks, as the answer to a row that cannot be read gives it:
    // the member's value brought to the top level.
    std::string tasksJSON() && {
        if (!present_) return "null";
        w_.endArray();
        std::string text = std::move(w_).take();
        text.erase(0, prefix_);
        weft::json::outdent(text);
        return text;
    }

private:
    weft::json::Writer w_;
    size_t prefix_ = 0;  // the bytes before the list: the opening brace and the key
    bool present_ = false;
};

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

    // The name is bound straight from the record: a long one is not copied first.
    const std::span<const std::string> args(&userData.Name, 1);
    const sql::Dest dests[] = {&user.Name, &user.Password, &user.UID, &user.Role};
    sql::Error err = stmt.queryRow(args).scan(dests);
    if (err) {
        c.indentedJSON(406, indentedJSON(userData));
        weft::writeStdout(err.text());
        return;
    }
    if (!sameBytes(user.Password, userData.Password)) {
        c.indentedJSON(405, indentedJSON(userData));
        return;
    }
    c.indentedJSON(200, indentedJSON(user));
}

void getTasks(weft::Context& c) {
    taskArray tasks;
    sql::Rows rows;
    checkErr(db->query("SELECT * FROM activities", rows));
    while (rows.next()) {
        task tempTask;
        const sql::Dest dests[] = {&tempTask.TID, &tempTask.Name, &tempTask.Points};
        if (rows.scan(dests)) {
            rows.close();
            c.indentedJSON(404, std::move(tasks).tasksJSON());
            return;
        }
        tasks.append(tempTask);
    }
    rows.close();
    c.indentedJSON(200, std::move(tasks).json());
}

// ---- start-up --------------------------------------------------------------

void init() {
    sql::Error ignored;
    db = sql::open("sqlite3", "./database/data.db", ignored);
}

}  // namespace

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
