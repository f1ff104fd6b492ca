// Binding request bodies into text fields: which bodies bind, into what, and
// that the incremental reader agrees with itself however the body is cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "weft/json_bind.h"

namespace {

using namespace std::string_literals;
using weft::json::Binder;
using weft::json::TextField;

// What the fields held before binding: a failed binding must leave them so.
const std::string kName0 = "N0";
// Differs from kName0, so a text that lands in the wrong field shows in the comparison.
const std::string kPassword0 = "P0";

// What one run left behind. The defaults describe a failed run that touched nothing, and equality
// covers all three members, so a run that fails but has changed a field does not equal fails().
struct Outcome {
    bool bound = false;
    std::string name = kName0;
    std::string password = kPassword0;
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print a mismatch readably: PrintToString quotes the texts and escapes control bytes,
// so a NUL or a stray byte is visible in the message.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.bound ? "bound" : "failed") << " name=" << testing::PrintToString(o.name)
              << " password=" << testing::PrintToString(o.password);
}

// Feeds the pieces in order and finishes the body if no step came before.
Outcome bindPieces(const std::vector<std::string_view>& pieces) {
    Outcome out;
    // The fields point straight into out, so whatever the binder writes is part of the outcome,
    // including anything written before a failure.
    const TextField fields[] = {{"name", &out.name}, {"password", &out.password}};
    Binder binder(fields);
    Binder::Step step = Binder::Step::NeedMore;
    for (std::string_view piece : pieces) {
        size_t consumed = 0;
        step = binder.feed(piece, consumed);
        // Any other step is final for this run. Pieces after it are not fed, so bytes behind the
        // first value cannot alter the outcome.
        if (step != Binder::Step::NeedMore) break;
        // While more input is needed the piece must have been taken whole. The loop moves on to
        // the next piece and would lose any bytes left over.
        EXPECT_EQ(consumed, piece.size());
    }
    // Only the end of the body can settle a run that still wants more. This also covers a body
    // with no pieces at all, which cut() gives for an empty text: step still has its starting
    // value, and finish() decides.
    if (step == Binder::Step::NeedMore) step = binder.finish();
    EXPECT_NE(step, Binder::Step::NeedMore);
    // An error text must be there exactly when the run did not end in Done.
    EXPECT_EQ(binder.error().empty(), step == Binder::Step::Done) << binder.error();
    out.bound = step == Binder::Step::Done;
    return out;
}

// Ten bytes cut by 4 give pieces of 4, 4 and 2. The size must be at least 1, or the loop would not
// advance. The pieces are views into the body, which has to outlive them.
std::vector<std::string_view> cut(std::string_view body, size_t size) {
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < body.size(); at += size) pieces.push_back(body.substr(at, size));
    return pieces;
}

// Binds the body whole, one byte at a time, and cut in two at every byte;
// all must give the same outcome.
void expectOutcome(const char* what, const std::string& body, const Outcome& want) {
    EXPECT_EQ(bindPieces({body}), want) << what << " (whole)";
    EXPECT_EQ(bindPieces(cut(body, 1)), want) << what << " (byte by byte)";
    // Cutting at every byte runs the whole body once per position, so the cost grows with the
    // square of its length. Longer bodies, such as the deeply nested ones, are checked whole and
    // byte by byte only.
    if (body.size() <= 256) {
        // Starts at 1 and stops before the end, so neither half is empty.
        for (size_t at = 1; at < body.size(); ++at) {
            std::string_view b(body);
            EXPECT_EQ(bindPieces({b.substr(0, at), b.substr(at)}), want) << what << " (cut at " << at << ")";
        }
    }
}

Outcome fails() { return Outcome{}; }
// An argument left out means that the field keeps what it held: binds(kName0, "b") expects only
// the password to change.
Outcome binds(std::string name = kName0, std::string password = kPassword0) { return {true, name, password}; }

struct Case {
    const char* what;
    std::string body;
    Outcome want;
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) expectOutcome(c.what, c.body, c.want);
}

// Only an object or null binds at the top level. Null succeeds without changing anything, while an
// empty body leaves the fields alike but fails. Members with unknown keys may hold any valid
// value, nested ones included.
TEST(JsonBind, WhatBindsAndWhatFails) {
    expectCases({
        {"empty body", "", fails()},
        {"white space only", " \t\r\n", fails()},
        {"the empty object", "{}", binds()},
        {"empty object with white space", " \t\r\n{ \t\r\n} ", binds()},
        {"name and password", R"({"name":"alice","password":"secret"})", binds("alice", "secret")},
        {"white space around every token", " {\n\t\"name\" :\r \"a\" ,\n \"password\"\t:\"b\" } ", binds("a", "b")},
        {"null binds and changes nothing", "null", binds()},
        {"null with white space", " \r\n\tnull\t ", binds()},
        {"a list", R"(["name","alice"])", fails()},
        {"the empty list", "[]", fails()},
        {"a text", R"("alice")", fails()},
        {"a number", "12", fails()},
        {"a negative number", "-1", fails()},
        {"true", "true", fails()},
        {"false", "false", fails()},
        {"unknown members are ignored", R"({"id":7,"name":"a","extra":{"x":[1,{"y":null}]},"b":true})", binds("a")},
        {"empty key ignored", R"({"":"x"})", binds()},
    });
}

// Since fails() carries the starting values, rows that break after a good text also prove that
// nothing leaked into a field: {"name":"a",} has read "a" by the time it fails, yet name must
// still be "N0". The row with a raw NUL needs the s suffix. Without it the std::string would end
// at the NUL, and the body would fail for being cut short instead.
TEST(JsonBind, MalformedBodiesFail) {
    expectCases({
        {"byte-order mark before the object", "\xEF\xBB\xBF{}", fails()},
        {"byte-order mark before null", "\xEF\xBB\xBFnull", fails()},
        {"form feed is not white space", "\f{}", fails()},
        {"vertical tab is not white space", "\v{}", fails()},
        {"no-break space is not white space", "\xC2\xA0{}", fails()},
        {"ends inside the object", R"({"name":"a")", fails()},
        {"ends inside a text", R"({"name":"a)", fails()},
        {"ends after a key", R"({"name")", fails()},
        {"ends inside an escape", R"({"name":"\u00)", fails()},
        {"ends inside null", "nul", fails()},
        {"misspelt null", "nulL", fails()},
        {"trailing comma", R"({"name":"a",})", fails()},
        {"missing colon", R"({"name" "a"})", fails()},
        {"missing comma", R"({"name":"a" "password":"b"})", fails()},
        {"unquoted key", R"({name:"a"})", fails()},
        {"single quotes", R"({'name':'a'})", fails()},
        {"lone comma", "{,}", fails()},
        {"key without value", R"({"x"})", fails()},
        {"close mark of the wrong kind", R"({"x":[1}})", fails()},
        {"raw control character in a value", "{\"name\":\"a\x01\"}", fails()},
        {"raw tab in an ignored value", "{\"x\":\"\t\"}", fails()},
        {"raw line feed in a key", "{\"na\nme\":\"a\"}", fails()},
        {"raw NUL in a text", "{\"x\":\"\0\"}"s, fails()},
        {"unknown escape", R"({"x":"\q"})", fails()},
        {"escaped single quote", R"({"x":"\'"})", fails()},
        {"short \\u escape", R"({"x":"\u12"})", fails()},
        {"non-hex \\u escape", R"({"x":"\u12G4"})", fails()},
        {"capital \\U", R"({"x":"\U0041"})", fails()},
        {"leading zero", R"({"x":01})", fails()},
        {"leading plus", R"({"x":+1})", fails()},
        {"bare minus", R"({"x":-})", fails()},
        {"dot without digits after", R"({"x":1.})", fails()},
        {"dot without digits before", R"({"x":.5})", fails()},
        {"exponent without digits", R"({"x":1e})", fails()},
        {"exponent sign without digits", R"({"x":1e+})", fails()},
        {"hex number", R"({"x":0x10})", fails()},
        {"NaN", R"({"x":NaN})", fails()},
        {"capitalised literal", R"({"x":True})", fails()},
        {"literal with a letter after", R"({"x":truex})", fails()},
        {"trailing comma in a list", R"({"x":[1,]})", fails()},
        {"missing comma in a list", R"({"x":[1 2]})", fails()},
        {"leading comma in a list", R"({"x":[,1]})", fails()},
        {"object member without value", R"({"x":{"a"}})", fails()},
        {"comment", R"({"x":1 /* c */})", fails()},
        // A matched member with a wrong value makes the body fail even when
        // the rest is broken; and a broken ignored member fails the body too.
        {"garbage in an ignored member after the fields", R"({"name":"a","x":[1,,2]})", fails()},
    });
}

// A number has no closing mark, so the reader learns that it is over from the byte behind it, and
// that byte must still count as a brace, comma or white space. Fed byte by byte, the number and
// its end arrive in separate calls. The value of 30 digits shows that size is no reason to reject
// a number in an ignored member.
TEST(JsonBind, NumbersInIgnoredMembersFollowTheStrictGrammar) {
    expectCases({
        {"valid numbers", R"({"x":[0,-0,7,-12,1.5,-0.25,1e5,1E+5,2e-3,0.0e0,123456789012345678901234567890]})",
         binds()},
        {"number before the closing brace", R"({"x":5})", binds()},
        {"number before white space", "{\"x\":5 \n}", binds()},
        {"number before a comma", R"({"x":-1.5e2,"name":"n"})", binds("n")},
    });
}

// Members take effect in the order of the body, but the fields change only if the whole body
// binds. In the row with two good texts followed by "name":1, both fields keep "N0" and "P0". Null
// is skipped and does not clear: after "name":"a" a later null still leaves "a". Keys count only
// in the outermost object.
TEST(JsonBind, FieldsTakeTextsOrKeepTheirValueForNull) {
    expectCases({
        {"the last text wins", R"({"name":"a","name":"b"})", binds("b")},
        {"a later null keeps the earlier text", R"({"name":"a","name":null})", binds("a")},
        {"null keeps what the field held", R"({"name":null,"password":null})", binds()},
        {"the empty text replaces", R"({"name":""})", binds("")},
        {"a folded key counts as the same field", R"({"NAME":"a","name":"b","Name":"c"})", binds("c")},
        {"name holds a number", R"({"name":1,"password":"p"})", fails()},
        {"name holds true", R"({"password":"p","name":true})", fails()},
        {"name holds false", R"({"name":false})", fails()},
        {"name holds an object", R"({"name":{}})", fails()},
        {"name holds a list", R"({"name":["a"]})", fails()},
        {"password holds a number after a good name", R"({"name":"a","password":0})", fails()},
        {"a folded key holding a list", R"({"PASSWORD":[]})", fails()},
        {"a wrong value after the texts leaves the fields as they were", R"({"name":"new","password":"new","name":1})",
         fails()},
        {"nested keys never reach the fields", R"({"x":{"name":"a"},"y":[{"password":"b"}]})", binds()},
        {"a nested non-text under a field key is fine", R"({"x":{"name":5}})", binds()},
    });
}

// Keys are compared after their escapes are decoded. Folding covers more than ASCII: U+017F, the
// long s, stands for s. It takes two bytes in UTF-8, so the raw key with two of them has 10 bytes
// and still matches the 8 of "password", which rules out comparing lengths first. A key that
// matches no field is merely ignored, so those rows bind with the fields unchanged. The split
// literal before "ame" keeps the letter a from being read as another digit of the hex escape.
TEST(JsonBind, KeysMatchExactlyOrUnderCaseFolding) {
    expectCases({
        {"all capitals", R"({"NAME":"a","PASSWORD":"b"})", binds("a", "b")},
        {"capital first letter", R"({"Name":"a","Password":"b"})", binds("a", "b")},
        {"mixed case", R"({"nAmE":"a","pAsSwOrD":"b"})", binds("a", "b")},
        {"long s in raw UTF-8", "{\"pa\xC5\xBF\xC5\xBFword\":\"b\"}", binds(kName0, "b")},
        {"one long s, capitals around", "{\"PA\xC5\xBFSWORD\":\"b\"}", binds(kName0, "b")},
        {"long s as escapes", R"({"pa\u017f\u017fword":"b"})", binds(kName0, "b")},
        {"long s as an upper-case escape", R"({"pa\u017Fsword":"b"})", binds(kName0, "b")},
        {"a letter as an escape", R"({"\u004eame":"a","pass\u0077ord":"b"})", binds("a", "b")},
        {"every letter escaped", R"({"\u006e\u0061\u006d\u0065":"a"})", binds("a")},
        {"an escaped capital S", R"({"pa\u0053sword":"b"})", binds(kName0, "b")},
        {"long s does not stand for other letters",
         "{\"\xC5\xBF"
         "ame\":\"a\"}",
         binds()},
        {"prefix of a key", R"({"nam":"a"})", binds()},
        {"key with more after it", R"({"names":"a","name ":"b"})", binds()},
        {"accented letter", "{\"n\xC3\xA1me\":\"a\"}", binds()},
        {"fullwidth letters", "{\"\xEF\xBD\x8E\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x85\":\"a\"}", binds()},
        {"NUL inside the key", R"({"na\u0000me":"a"})", binds()},
        {"invalid UTF-8 byte at the end of a key", "{\"name\xFF\":\"a\"}", binds()},
        {"invalid UTF-8 byte at the start of a key", "{\"\xFFname\":\"a\"}", binds()},
        {"long key that only begins like a field", "{\"name" + std::string(100, 'e') + "\":\"a\"}", binds()},
    });
}

// U+212A, the Kelvin sign, folds to k. Neither name nor password has that letter, so this test
// sets up a field of its own. The doubled backslashes put a JSON escape into the body instead of
// the character itself.
TEST(JsonBind, KelvinSignFoldsToK) {
    for (std::string key : {"KIND"s, "\xE2\x84\xAAind"s, "\\u212aind"s, "\\u212Aind"s}) {
        std::string kind = "before";
        const TextField fields[] = {{"kind", &kind}};
        Binder binder(fields);
        size_t consumed = 0;
        // The closing brace ends the value, so feed() reports Done by itself and finish() is not
        // needed.
        EXPECT_EQ(binder.feed("{\"" + key + "\":\"k\"}", consumed), Binder::Step::Done) << key;
        EXPECT_EQ(kind, "k") << key;
    }
}

TEST(JsonBind, ExactMatchComesBeforeFoldedMatch) {
    // Two fields whose keys fold alike: an exact key picks its own field, a key
    // that matches only folded picks the first field in field order.
    std::string lower, upper;
    // The order matters. "Id" equals neither key and folds to both, so it goes to lower, which
    // stands first. A binder that only folded would send "ID" there too and leave upper empty.
    const TextField fields[] = {{"id", &lower}, {"ID", &upper}};
    Binder binder(fields);
    size_t consumed = 0;
    EXPECT_EQ(binder.feed(R"({"ID":"exact","Id":"folded"})", consumed), Binder::Step::Done);
    EXPECT_EQ(lower, "folded");
    EXPECT_EQ(upper, "exact");
}

TEST(JsonBind, TextsAreDecoded) {
    // U+FFFD in UTF-8, put in once for each byte that is not part of a valid sequence: E2 82
    // before the quotation mark gives two of them. The byte that breaks a sequence is not
    // swallowed. A quotation mark still ends the text, an escape is still decoded, and a raw
    // control character still fails the body.
    const std::string fffd = "\xEF\xBF\xBD";
    expectCases({
        {"short escapes", R"({"name":"\"\\\/\b\f\n\r\t"})", binds("\"\\/\b\f\n\r\t")},
        {"\\u escapes of one to three bytes", R"({"name":"\u0041\u00e9\u20AC"})", binds("A\xC3\xA9\xE2\x82\xAC")},
        {"\\u0000 is a NUL byte", R"({"name":"a\u0000b"})", binds("a\0b"s)},
        {"markup and separators come through as they are", "{\"name\":\"<&>\xE2\x80\xA8\"}", binds("<&>\xE2\x80\xA8")},
        {"surrogate pair", R"({"name":"\ud83d\ude00"})", binds("\xF0\x9F\x98\x80")},
        {"surrogate pair in capitals", R"({"name":"\uD83D\uDE00!"})", binds("\xF0\x9F\x98\x80!")},
        {"lone high surrogate at the end", R"({"name":"a\ud83d"})", binds("a" + fffd)},
        {"high surrogate before a plain byte", R"({"name":"\ud83dx"})", binds(fffd + "x")},
        {"high surrogate before another escape", R"({"name":"\ud83d\n"})", binds(fffd + "\n")},
        {"high surrogate before a non-surrogate \\u", R"({"name":"\ud83d\u0041"})", binds(fffd + "A")},
        {"two highs then a low", R"({"name":"\ud83d\ud83d\ude00"})", binds(fffd + "\xF0\x9F\x98\x80")},
        {"high before raw UTF-8", "{\"name\":\"\\ud83d\xC3\xA9\"}", binds(fffd + "\xC3\xA9")},
        {"lone low surrogate", R"({"name":"\ude00"})", binds(fffd)},
        {"low then high", R"({"name":"\ude00\ud83d"})", binds(fffd + fffd)},
        {"raw valid UTF-8 kept", "{\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF\x7F\"}",
         binds("caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF\x7F")},
        {"byte that begins nothing",
         "{\"name\":\"a\xFF"
         "b\"}",
         binds("a" + fffd + "b")},
        {"lone continuation byte", "{\"name\":\"\x80\"}", binds(fffd)},
        {"truncated before the quotation mark", "{\"name\":\"\xE2\x82\"}", binds(fffd + fffd)},
        {"truncated before an escape", "{\"name\":\"\xC3\\n\"}", binds(fffd + "\n")},
        {"truncated before ASCII",
         "{\"name\":\"\xF0\x9F\x98"
         "A\"}",
         binds(fffd + fffd + fffd + "A")},
        {"truncated before another lead byte", "{\"name\":\"\xE2\xC3\xA9\"}", binds(fffd + "\xC3\xA9")},
        {"overlong slash", "{\"name\":\"\xC0\xAF\"}", binds(fffd + fffd)},
        {"overlong three-byte form", "{\"name\":\"\xE0\x80\xAF\"}", binds(fffd + fffd + fffd)},
        {"surrogate encoded in UTF-8", "{\"name\":\"\xED\xA0\x80\"}", binds(fffd + fffd + fffd)},
        {"above U+10FFFF", "{\"name\":\"\xF4\x90\x80\x80\"}", binds(fffd + fffd + fffd + fffd)},
        {"F5 lead with three continuation bytes", "{\"name\":\"\xF5\x80\x80\x80\"}", binds(fffd + fffd + fffd + fffd)},
        {"invalid UTF-8 in an ignored member", "{\"x\xFF\":\"\xC0\",\"name\":\"n\"}", binds("n")},
        {"raw control character after invalid UTF-8 still fails", "{\"name\":\"\xE2\x01\"}", fails()},
    });
}

// What follows the first complete value is not examined, so even broken text behind it does not
// turn a binding into a failure.
TEST(JsonBind, ReadingStopsRightAfterTheFirstValue) {
    const struct {
        const char* what;
        std::string body;
        // Bytes up to and including the last one of the value, leading white space counted: "  {}
        // " gives 4, and the blank at the end is left over.
        size_t valueSize;
        Outcome want;
    } cases[] = {
        {"a second object", R"({"name":"a"}{"name":"b"})", 12, binds("a")},
        {"text that is not JSON", "{\"name\":\"a\"}\xFF garbage \x01", 12, binds("a")},
        {"an unclosed object after", R"({"name":"a"} {"name":)", 12, binds("a")},
        {"a byte-order mark after", "{}\xEF\xBB\xBF", 2, binds()},
        {"null followed by a letter", "nullx", 4, binds()},
        {"null followed by an object", "null{\"name\":\"a\"}", 4, binds()},
        {"white space before the value is taken", "  {} ", 4, binds()},
    };
    for (const auto& c : cases) {
        expectOutcome(c.what, c.body, c.want);

        std::string name, password;
        const TextField fields[] = {{"name", &name}, {"password", &password}};
        Binder whole(fields);
        // No row expects 99, so a feed() that failed to set consumed would be noticed.
        size_t consumed = 99;
        ASSERT_EQ(whole.feed(c.body, consumed), Binder::Step::Done) << c.what;
        EXPECT_EQ(consumed, c.valueSize) << c.what;
        // Once done, nothing more is taken.
        EXPECT_EQ(whole.feed("{", consumed), Binder::Step::Done);
        // The count must be reset to 0 and not keep the size from the call before.
        EXPECT_EQ(consumed, 0u);
        EXPECT_EQ(whole.finish(), Binder::Step::Done);

        // Fed one byte at a time, the value ends on its last byte.
        Binder bytewise(fields);
        for (size_t at = 0; at < c.body.size(); ++at) {
            const Binder::Step step = bytewise.feed(std::string_view(c.body).substr(at, 1), consumed);
            // at + 1 is the number of bytes fed so far. For "nullx" the first three need more, the
            // fourth ends the value, and the fifth is refused.
            if (at + 1 < c.valueSize) {
                ASSERT_EQ(step, Binder::Step::NeedMore) << c.what << " at " << at;
            } else {
                ASSERT_EQ(step, Binder::Step::Done) << c.what << " at " << at;
                // The last byte of the value is itself consumed. Each later call still answers
                // Done but takes nothing.
                EXPECT_EQ(consumed, at + 1 == c.valueSize ? 1u : 0u) << c.what << " at " << at;
            }
        }
    }
}

TEST(JsonBind, AnyBodyCutShortFails) {
    // Each body ends on the byte that completes its value. With white space at the end, the
    // longest shortened form would still be complete and would bind.
    const std::string bodies[] = {
        R"({"name":"ab","password":"c\u00e9\ud83d\ude00"})",
        "{\"x\":[1,-2.5e3,true,false,null,{},[]],\"name\":\"\xC3\xA9\"}",
        "null",
    };
    for (const std::string& body : bodies) {
        // Without this check the shortened bodies might fail for some other fault in the body, and
        // the test would prove nothing.
        ASSERT_TRUE(bindPieces({body}).bound) << body;
        // Starts at 0, so the empty body is tried as well.
        for (size_t size = 0; size < body.size(); ++size)
            EXPECT_EQ(bindPieces({std::string_view(body).substr(0, size)}), fails()) << body << " cut to " << size;
    }
}

TEST(JsonBind, NestingIsLimitedToTenThousandOpenLevels) {
    // An ignored member holding lists, so that the outer object plus the lists
    // make `levels` open at once, followed by a member that binds.
    auto nestedLists = [](size_t levels) {
        // The outer object is a level too, hence one bracket fewer: 10000 levels take 9999 lists.
        // levels must be at least 1, as the unsigned subtraction would wrap at 0. The name behind
        // the lists shows that reading goes on normally after climbing back out.
        return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + ",\"name\":\"after\"}";
    };
    // Here the outermost object is one of the repeated openings, so nothing is subtracted: two
    // levels give {"x":{"x":1}}.
    auto nestedObjects = [](size_t levels) {
        std::string body;
        for (size_t k = 0; k < levels; ++k) body += "{\"x\":";
        body += "1";
        body += std::string(levels, '}');
        return body;
    };
    // The limit is tested from both sides, for lists and for objects, so a change to either count
    // shows up here.
    expectOutcome("10000 levels of lists", nestedLists(10000), binds("after"));
    expectOutcome("10001 levels of lists", nestedLists(10001), fails());
    expectOutcome("10000 levels of objects", nestedObjects(10000), binds());
    expectOutcome("10001 levels of objects", nestedObjects(10001), fails());
    // Far deeper openings never closed fail without exhausting anything.
    expectOutcome("a million opening brackets", "{\"x\":" + std::string(1000000, '['), fails());
}

TEST(JsonBind, HugeTextsBindInOnePass) {
    // Bodies of several MiB, fed in the pieces a socket read gives.
    const size_t kSize = 8u << 20;
    std::string plain(kSize, 'a');
    std::string mixed;
    std::string mixedBody;
    for (size_t k = 0; k < kSize / 16; ++k) {
        mixedBody += "ab\\n\xC3\xA9\\u20ac\xFF";  // 14 bytes
        mixed += "ab\n\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD";
    }
    const struct {
        const char* what;
        std::string body;
        Outcome want;
    } cases[] = {
        {"huge name", "{\"name\":\"" + plain + "\",\"password\":\"p\"}", binds(plain, "p")},
        {"huge name with escapes and multi-byte text", "{\"name\":\"" + mixedBody + "\"}", binds(mixed)},
        {"huge ignored key", "{\"" + plain + "\":1,\"name\":\"n\"}", binds("n")},
        {"huge ignored value", "{\"x\":\"" + plain + "\",\"name\":\"n\"}", binds("n")},
        {"huge text cut short", "{\"name\":\"" + plain, fails()},
    };
    for (const auto& c : cases) {
        // Calls bindPieces() directly, as expectOutcome() would also feed these bodies one byte at
        // a time, over eight million calls for the largest.
        EXPECT_EQ(bindPieces(cut(c.body, 16384)), c.want) << c.what;
        // 4093 is odd and shares no factor with 16384, so the two runs have no cut in common
        // within these bodies. Escapes and multi-byte characters are thus split at other places
        // than before.
        EXPECT_EQ(bindPieces(cut(c.body, 4093)), c.want) << c.what;
    }
}

}  // namespace
