// Compact writing, text escapes and indentation of JSON answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "weft/json_render.h"

namespace {

using namespace std::string_literals;
using weft::json::Layout;
using weft::json::Writer;

// What the indented layout means, as a second, plain reading of it: a compact
// value with four spaces per level and one space after each colon; empty
// objects and lists stay "{}" and "[]"; texts are untouched; no line feed at
// the end. The one-pass Writer must give these bytes.
std::string indent(std::string_view compact) {
    std::string out;
    size_t level = 0;
    auto newLine = [&] { out += '\n' + std::string(level * 4, ' '); };
    for (size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        switch (c) {
            case '"': {
                size_t end = i + 1;
                while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2u : 1u;
                end = std::min(end + 1, compact.size());
                out.append(compact, i, end - i);
                i = end - 1;
                break;
            }
            case '{':
            case '[':
                out += c;
                if (i + 1 < compact.size() && compact[i + 1] == (c == '{' ? '}' : ']')) {
                    out += compact[++i];
                } else {
                    ++level;
                    newLine();
                }
                break;
            case '}':
            case ']':
                if (level > 0) --level;
                newLine();
                out += c;
                break;
            case ',':
                out += ',';
                newLine();
                break;
            case ':': out += ": "; break;
            default: out += c; break;
        }
    }
    return out;
}

// Starts from an empty string, so the result is just what appendEscaped adds. The surrounding
// quotation marks are part of that, which is why the table's loop puts them around `inner` before
// comparing.
std::string escaped(std::string_view text) {
    std::string out;
    weft::json::appendEscaped(out, text);
    return out;
}

struct EscapeCase {
    const char* what;
    // A std::string and not a plain pointer, because a row may hold a NUL byte: "\0\x1f"s is two
    // bytes long, while a C string would end before the first of them.
    std::string text;
    std::string inner;  // the escaped form without its quotation marks
};

TEST(JsonEscape, EachTextHasItsEscapedForm) {
    const EscapeCase cases[] = {
        {"empty", "", ""},
        {"plain ASCII, solidus and DEL kept", "abc /~\x7f", "abc /~\x7f"},
        {"quotation mark", "say \"hi\"", "say \\\"hi\\\""},
        {"reverse solidus", "a\\b", "a\\\\b"},
        {"line feed, carriage return, tab", "\n\r\t", "\\n\\r\\t"},
        {"backspace and form feed use \\u", "\b\f", "\\u0008\\u000c"},
        {"escape character in lower-case hex", "\x1b", "\\u001b"},
        {"NUL and U+001F", "\0\x1f"s, "\\u0000\\u001f"},
        {"markup characters", "<a>&</a>", "\\u003ca\\u003e\\u0026\\u003c/a\\u003e"},
        {"line and paragraph separators", "\xE2\x80\xA8|\xE2\x80\xA9", "\\u2028|\\u2029"},
        {"U+202A next to them is kept", "\xE2\x80\xAA", "\xE2\x80\xAA"},
        {"valid multi-byte text kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a valid U+FFFD kept as bytes", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"highest code point kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"byte that begins nothing",
         "a\xFF"
         "b",
         "a\\ufffdb"},
        {"lone continuation byte", "\x80", "\\ufffd"},
        {"lead byte cut by ASCII", "\xC3(", "\\ufffd("},
        {"truncated at the end, one per byte", "\xE2\x82", "\\ufffd\\ufffd"},
        {"truncated four-byte form", "a\xF0\x9F\x98", "a\\ufffd\\ufffd\\ufffd"},
        {"overlong two-byte form", "\xC0\xAF", "\\ufffd\\ufffd"},
        {"overlong three-byte form", "\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},
        {"surrogate encoded in UTF-8", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"F5 lead with three continuation bytes", "\xF5\x80\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"F8 lead", "\xF8\x88\x80\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"invalid byte then markup", "\xFF<", "\\ufffd\\u003c"},
    };
    for (const EscapeCase& c : cases) EXPECT_EQ(escaped(c.text), "\"" + c.inner + "\"") << c.what;
}

TEST(JsonEscape, AppendsToWhatIsThere) {
    // The string begins non-empty, so an append that cleared or overwrote its target would lose
    // the bracket. The result is deliberately no complete JSON text.
    std::string out = "[";
    weft::json::appendEscaped(out, "x");
    EXPECT_EQ(out, "[\"x\"");
}

TEST(JsonWriter, PlacesCommasAndColons) {
    Writer w(Layout::Compact);
    w.beginObject();
    w.key("a");
    w.beginArray();
    w.integer(1);
    w.beginObject();
    w.endObject();
    w.beginArray();
    w.endArray();
    w.null();
    w.string("s");
    w.endArray();
    w.key("b");
    w.beginObject();
    w.key("c");
    w.null();
    w.endObject();
    w.key("d<");
    w.string("");
    w.endObject();
    EXPECT_EQ(w.text(), R"({"a":[1,{},[],null,"s"],"b":{"c":null},"d\u003c":""})");
}

TEST(JsonWriter, IntegersCoverTheWholeRange) {
    const struct {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-1, "-1"},
        {42, "42"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        Writer w(Layout::Compact);
        w.integer(c.value);
        EXPECT_EQ(w.text(), c.text);
    }
}

// The service's records, written as its handlers write them.
struct Task {
    std::string tid, name;
    int64_t points = 0;
};

void writeLoginInput(Writer& w, const std::string& name, const std::string& password) {
    w.beginObject();
    w.key("name");
    w.string(name);
    w.key("password");
    w.string(password);
    w.endObject();
}

void writeLoginOutput(Writer& w, const std::string& uid, const std::string& name, const std::string& password,
                      const std::string& role) {
    w.beginObject();
    w.key("uid");
    w.string(uid);
    w.key("name");
    w.string(name);
    w.key("password");
    w.string(password);
    w.key("role");
    w.string(role);
    w.endObject();
}

// A null pointer and an empty vector are different answers: the first is written as null, the
// second as []. Either way exactly one value is written, which lets writeTaskArray call this right
// after its key.
void writeTasks(Writer& w, const std::vector<Task>* tasks) {
    if (!tasks) {
        w.null();
        return;
    }
    w.beginArray();
    for (const Task& t : *tasks) {
        w.beginObject();
        w.key("tid");
        w.string(t.tid);
        w.key("name");
        w.string(t.name);
        w.key("points");
        w.integer(t.points);
        w.endObject();
    }
    w.endArray();
}

void writeTaskArray(Writer& w, const std::vector<Task>* tasks) {
    w.beginObject();
    w.key("tasks");
    writeTasks(w, tasks);
    w.endObject();
}

// Each answer has its exact bytes, both laid out in one pass and as the
// indentation of its compact form.
TEST(JsonIndent, AnswersHaveTheirExactBytes) {
    const std::vector<Task> one = {{"", "", 0}};
    const std::vector<Task> two = {{"t1", "Sweep <floor> & mop", std::numeric_limits<int64_t>::min()},
                                   {"t2", "tab\there", std::numeric_limits<int64_t>::max()}};
    const std::vector<Task> none;

    const struct {
        const char* what;
        std::function<void(Writer&)> write;
        std::string bytes;
        size_t size;  // 0: no size to check apart from the bytes
    } cases[] = {
        {"empty loginInput", [](Writer& w) { writeLoginInput(w, "", ""); },
         "{\n    \"name\": \"\",\n    \"password\": \"\"\n}", 38},
        {"empty loginOutput", [](Writer& w) { writeLoginOutput(w, "", "", "", ""); },
         "{\n    \"uid\": \"\",\n    \"name\": \"\",\n    \"password\": \"\",\n    \"role\": \"\"\n}", 69},
        {"filled loginOutput", [](Writer& w) { writeLoginOutput(w, "u-1", "al\"ice", "pa\\ss", "admin\xFF"); },
         "{\n    \"uid\": \"u-1\",\n    \"name\": \"al\\\"ice\",\n    \"password\": \"pa\\\\ss\",\n"
         "    \"role\": \"admin\\ufffd\"\n}",
         0},
        {"taskArray with an absent list", [](Writer& w) { writeTaskArray(w, nullptr); }, "{\n    \"tasks\": null\n}",
         21},
        {"bare absent list", [](Writer& w) { writeTasks(w, nullptr); }, "null", 4},
        {"taskArray with one empty task", [&](Writer& w) { writeTaskArray(w, &one); },
         "{\n    \"tasks\": [\n        {\n            \"tid\": \"\",\n            \"name\": \"\",\n"
         "            \"points\": 0\n        }\n    ]\n}",
         115},
        {"bare list of one empty task", [&](Writer& w) { writeTasks(w, &one); },
         "[\n    {\n        \"tid\": \"\",\n        \"name\": \"\",\n        \"points\": 0\n    }\n]", 74},
        {"taskArray with two tasks", [&](Writer& w) { writeTaskArray(w, &two); },
         "{\n    \"tasks\": [\n        {\n            \"tid\": \"t1\",\n"
         "            \"name\": \"Sweep \\u003cfloor\\u003e \\u0026 mop\",\n"
         "            \"points\": -9223372036854775808\n        },\n        {\n            \"tid\": \"t2\",\n"
         "            \"name\": \"tab\\there\",\n            \"points\": 9223372036854775807\n        }\n    ]\n}",
         0},
        {"taskArray with an empty list", [&](Writer& w) { writeTaskArray(w, &none); }, "{\n    \"tasks\": []\n}", 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Writer compact(Layout::Compact);
        c.write(compact);
        Writer indented;
        c.write(indented);
        EXPECT_EQ(indent(compact.text()), c.bytes);
        EXPECT_EQ(indented.text(), c.bytes);
        if (c.size != 0) {
            EXPECT_EQ(indented.text().size(), c.size);
        }
    }
}

TEST(JsonIndent, LaysOutStructureAndLeavesTextsAlone) {
    const struct {
        const char* compact;
        const char* indented;
    } cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {"[[]]", "[\n    []\n]"},
        {R"({"a":{},"b":[{}]})", "{\n    \"a\": {},\n    \"b\": [\n        {}\n    ]\n}"},
        {"[1,[2,[3]]]", "[\n    1,\n    [\n        2,\n        [\n            3\n        ]\n    ]\n]"},
        // Structural characters, escaped quotes and a final reverse solidus inside texts.
        {R"({"k{":"[,:]}\"{","x":"\\"})", "{\n    \"k{\": \"[,:]}\\\"{\",\n    \"x\": \"\\\\\"\n}"},
        {R"(["\u003c,{}"])", "[\n    \"\\u003c,{}\"\n]"},
        {"-5", "-5"},
    };
    for (const auto& c : cases) EXPECT_EQ(indent(c.compact), c.indented) << c.compact;
}

// ---- the one-pass layout against indent(compact) ------------------------------

// Writes one random value to both writers at once: objects and lists nested up
// to a few levels (empty ones too), keys and texts drawn from every class of
// byte the escapes treat apart, integers over the whole range, null.
class RandomValue {
public:
    explicit RandomValue(uint32_t seed) : rng_(seed) {}

    void write(Writer& a, Writer& b, int depth = 0) {
        switch (pick(depth < 5 ? 6 : 4)) {
            case 0: {
                const std::string s = text();
                a.string(s);
                b.string(s);
                break;
            }
            case 1: {
                const auto v = static_cast<int64_t>(rng_());
                a.integer(v);
                b.integer(v);
                break;
            }
            case 2:
                a.null();
                b.null();
                break;
            case 3: {
                const int64_t edge =
                    pick(2) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
                a.integer(edge);
                b.integer(edge);
                break;
            }
            case 4: {
                a.beginObject();
                b.beginObject();
                for (int n = pick(4); n > 0; --n) {
                    const std::string k = text();
                    a.key(k);
                    b.key(k);
                    write(a, b, depth + 1);
                }
                a.endObject();
                b.endObject();
                break;
            }
            default: {
                a.beginArray();
                b.beginArray();
                for (int n = pick(4); n > 0; --n) write(a, b, depth + 1);
                a.endArray();
                b.endArray();
                break;
            }
        }
    }

    // A text whose bytes come from the classes the escapes tell apart; now and
    // then a long one.
    std::string text() {
        static const std::string pieces[] = {"a",
                                             "Z9 ",
                                             "\"",
                                             "\\",
                                             "/",
                                             "\n",
                                             "\r",
                                             "\t",
                                             "\b",
                                             std::string(1, '\0'),
                                             "\x1f",
                                             "\x7f",
                                             "<",
                                             ">",
                                             "&",
                                             "{",
                                             "}",
                                             "[",
                                             "]",
                                             ":",
                                             ",",
                                             "\xC3\xA9",
                                             "\xE2\x80\xA8",
                                             "\xE2\x80\xA9",
                                             "\xEF\xBF\xBD",
                                             "\xF0\x9F\x98\x80",
                                             "\xFF",
                                             "\x80",
                                             "\xC3",
                                             "\xED\xA0\x80"};
        std::string out;
        const int n = pick(20) == 0 ? 2000 + pick(3000) : pick(8);
        for (int i = 0; i < n; ++i) out += pieces[pick(std::size(pieces))];
        return out;
    }

    int pick(size_t n) { return static_cast<int>(rng_() % n); }

private:
    std::mt19937 rng_;
};

TEST(JsonLayout, OnePassEqualsIndentOfCompactForGeneratedValues) {
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        RandomValue gen(seed);
        Writer compact(Layout::Compact);
        Writer indented;
        gen.write(compact, indented);
        ASSERT_EQ(indented.text(), indent(compact.text())) << "seed " << seed;
    }
}

TEST(JsonLayout, HugeAndEscapedTextsLayOutAlike) {
    // Long texts made of one kind of byte each, and one of every kind mixed.
    RandomValue gen(7);
    std::string mixed;
    while (mixed.size() < (8u << 20)) mixed += gen.text();
    const std::string texts[] = {std::string(32u << 20, 'x'), std::string(4u << 20, '<'), std::string(4u << 20, '\xFF'),
                                 std::string(4u << 20, '"'), mixed};
    for (const std::string& t : texts) {
        Writer compact(Layout::Compact);
        Writer indented;
        for (Writer* w : {&compact, &indented}) {
            w->beginObject();
            w->key("name");
            w->string(t);
            w->key("password");
            w->string(t.substr(0, 1000));
            w->endObject();
        }
        const std::string want = indent(compact.text());
        ASSERT_EQ(indented.text().size(), want.size());
        EXPECT_TRUE(indented.text() == want);
    }
}

TEST(JsonLayout, OutdentBringsAMemberValueToTheTop) {
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
        RandomValue gen(seed);
        Writer member;
        Writer top;
        member.beginObject();
        member.key("tasks");
        const size_t prefix = member.text().size();
        gen.write(member, top);
        std::string value = member.text().substr(prefix);
        weft::json::outdent(value);
        ASSERT_EQ(value, top.text()) << "seed " << seed;
    }
}

}  // namespace
