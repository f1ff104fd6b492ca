// Stack capture and listing against this test binary's own debug
// information: raises from real functions, then reads the listing back.
// The expected lines are written down with __LINE__ at the raise and call
// sites, so the checks follow the code when it moves.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "weft/function_name.h"
#include "weft/panic.h"
#include "weft/stack.h"

namespace {

struct Entry {
    std::string file;
    int line = 0;
    std::string address;  // hex digits
    bool hasSource = false;
    std::string function;
    std::string source;
};

// "<file>:<line> (0x<hex>)" with the address in lower-case hex digits and
// no leading zero; false for any other shape.
bool parseHead(const std::string& line, Entry& entry) {
    size_t open = line.rfind(" (0x");
    if (open == std::string::npos || !line.ends_with(")")) return false;
    std::string hex = line.substr(open + 4, line.size() - open - 5);
    if (hex.empty() || hex[0] == '0' || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    size_t colon = line.rfind(':', open);
    if (colon == std::string::npos || colon == 0) return false;
    std::string number = line.substr(colon + 1, open - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    entry = Entry{line.substr(0, colon), std::stoi(number), hex, false, "", ""};
    return true;
}

// Parses a listing, failing the test on any line of the wrong shape.
std::vector<Entry> parseListing(const std::string& listing) {
    std::vector<Entry> entries;
    size_t at = 0;
    while (at < listing.size()) {
        size_t lf = listing.find('\n', at);
        EXPECT_NE(lf, std::string::npos) << "every line ends with a line feed";
        if (lf == std::string::npos) break;
        std::string line = listing.substr(at, lf - at);
        at = lf + 1;
        Entry head;
        size_t separator = line.find(": ");
        if (parseHead(line, head)) {
            entries.push_back(head);
        } else if (line.starts_with("\t") && separator != std::string::npos && !entries.empty() &&
                   !entries.back().hasSource) {
            entries.back().hasSource = true;
            entries.back().function = line.substr(1, separator - 1);
            entries.back().source = line.substr(separator + 2);
        } else {
            ADD_FAILURE() << "unexpected listing line: " << line;
        }
    }
    return entries;
}

bool sameFile(const std::string& recorded, const std::string& file) {
    return recorded == file || recorded.ends_with("/" + file);
}

// The listing of the stack a Panic carries out of `raise`.
template <class F>
std::vector<Entry> listingOfPanic(F raise) {
    try {
        raise();
    } catch (const weft::Panic& p) {
        return parseListing(weft::stackListing(p.stack()));
    }
    ADD_FAILURE() << "no Panic was raised";
    return {};
}

struct Thrower {
    [[gnu::noinline]] void raise(int* line);
};
// clang-format off
[[gnu::noinline]] void Thrower::raise(int* line) { *line = __LINE__; throw weft::Panic("no such table: users", weft::captureStack()); }
[[gnu::noinline]] void callTwoDeep(int* raiseLine, int* callLine) { Thrower t; *callLine = __LINE__; t.raise(raiseLine); }
// clang-format on

TEST(StackListing, NamesTheRaiserAndItsCallerWithFileLineAndSource) {
    int raiseLine = 0, callLine = 0;
    int testLine = 0;
    std::string text;
    std::vector<Entry> entries;
    // clang-format off
    try {
        testLine = __LINE__; callTwoDeep(&raiseLine, &callLine);
    } catch (const weft::Panic& p) {
        text = p.what();
        EXPECT_EQ(p.text(), "no such table: users");
        entries = parseListing(weft::stackListing(p.stack()));
    }
    // clang-format on
    EXPECT_EQ(text, "no such table: users");
    ASSERT_GE(entries.size(), 3u);

    EXPECT_TRUE(sameFile(entries[0].file, __FILE__)) << entries[0].file;
    EXPECT_EQ(entries[0].line, raiseLine);
    ASSERT_TRUE(entries[0].hasSource);
    EXPECT_EQ(entries[0].function, "Thrower::raise");
    EXPECT_EQ(entries[0].source,
              "[[gnu::noinline]] void Thrower::raise(int* line) { *line = __LINE__; throw "
              "weft::Panic(\"no such table: users\", weft::captureStack()); }");

    EXPECT_TRUE(sameFile(entries[1].file, __FILE__)) << entries[1].file;
    EXPECT_EQ(entries[1].line, callLine);
    ASSERT_TRUE(entries[1].hasSource);
    EXPECT_EQ(entries[1].function, "callTwoDeep");
    EXPECT_EQ(entries[1].source,
              "[[gnu::noinline]] void callTwoDeep(int* raiseLine, int* callLine) { Thrower t; *callLine = "
              "__LINE__; t.raise(raiseLine); }");

    // The source line is trimmed at both ends: this one is indented.
    EXPECT_EQ(entries[2].line, testLine);
    EXPECT_EQ(entries[2].source, "testLine = __LINE__; callTwoDeep(&raiseLine, &callLine);");
    EXPECT_NE(entries[2].function.find("NamesTheRaiserAndItsCallerWithFileLineAndSource"), std::string::npos)
        << entries[2].function;

    // Every frame's address is that of a different call site.
    EXPECT_NE(entries[0].address, entries[1].address);
}

// clang-format off
[[gnu::always_inline]] inline void raiseInlined() { throw weft::Panic("inlined", weft::captureStack()); }
constexpr int kInlinedRaiseLine = __LINE__ - 1;
[[gnu::noinline]] void hostOfInlined(int* callLine) { *callLine = __LINE__; raiseInlined(); }
// clang-format on

TEST(StackListing, InlinedCallIsAnEntryOfItsOwnBeforeItsHost) {
    int callLine = 0;
    std::vector<Entry> entries = listingOfPanic([&] { hostOfInlined(&callLine); });
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].line, kInlinedRaiseLine);
    EXPECT_EQ(entries[0].function, "raiseInlined");
    EXPECT_EQ(entries[1].line, callLine);
    EXPECT_EQ(entries[1].function, "hostOfInlined");
    EXPECT_EQ(entries[0].address, entries[1].address) << "both entries come from one code address";
}

// Defined at the end of this file, under line numbers and a file name that
// the debug information records as such.
void callThroughMissingSource(int* line);
int raiseBeyondEndOfFile();
const char* missingSourcePath();

TEST(StackListing, UnreadableSourceGivesTheFirstLineOnly) {
    int raiseLine = 0;
    std::string listing;
    try {
        callThroughMissingSource(&raiseLine);
    } catch (const weft::Panic& p) {
        listing = weft::stackListing(p.stack());
    }
    std::vector<Entry> entries = parseListing(listing);
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0].line, raiseLine);
    EXPECT_TRUE(entries[0].hasSource) << "this file can be read";
    EXPECT_EQ(entries[1].file, missingSourcePath());
    EXPECT_FALSE(entries[1].hasSource);
    // The readable file is still listed in full after the unreadable one.
    EXPECT_TRUE(sameFile(entries[2].file, __FILE__));
    EXPECT_TRUE(entries[2].hasSource);
    // The entry with no source is the head line alone, right before the next.
    std::string head = entries[1].file + ":" + std::to_string(entries[1].line) + " (0x" + entries[1].address + ")\n";
    EXPECT_NE(listing.find(head + entries[2].file + ":"), std::string::npos) << listing;
}

TEST(StackListing, LineOutsideTheFileShowsUnknownSource) {
    std::vector<Entry> entries = listingOfPanic([] { raiseBeyondEndOfFile(); });
    ASSERT_GE(entries.size(), 1u);
    EXPECT_GE(entries[0].line, 90000);
    EXPECT_TRUE(sameFile(entries[0].file, __FILE__));
    ASSERT_TRUE(entries[0].hasSource);
    EXPECT_EQ(entries[0].function, "raiseBeyondEndOfFile");
    EXPECT_EQ(entries[0].source, "???");
}

TEST(StackListing, EmptyStackListsNothing) { EXPECT_EQ(weft::stackListing(weft::Stack{}), ""); }

TEST(StackListing, AddressesWithoutDebugInformationAreLeftOut) {
    weft::Stack stack;
    stack.pcs = {1, 2};  // no code there at all
    EXPECT_EQ(weft::stackListing(stack), "");
}

[[gnu::noinline]] std::string listHere(int* line) {
    // clang-format off
    *line = __LINE__; weft::Stack s = weft::captureStack(); return weft::stackListing(s);
    // clang-format on
}

TEST(StackListing, ThreadsListAtTheSameTime) {
    constexpr size_t kThreads = 8;
    std::vector<std::vector<Entry>> results(kThreads);
    std::vector<int> lines(kThreads);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[i] = parseListing(listHere(&lines[i])); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < kThreads; ++i) {
        ASSERT_FALSE(results[i].empty()) << "thread " << i;
        EXPECT_EQ(results[i][0].line, lines[i]);
        EXPECT_EQ(results[i][0].function, "listHere");
    }
}

TEST(ShortFunctionName, KeepsClassesAndDropsNamespacesAndSignature) {
    struct Case {
        const char* symbol;
        const char* expected;
    };
    const Case cases[] = {
        {"_ZN4weft7Context4nextEv", "Context::next"},
        {"_ZNK4weft7Context6statusEv", "Context::status"},
        {"_ZNKR4weft3Box3getEv", "Box::get"},
        {"_ZN4weft6Engine5Route5matchEv", "Engine::Route::match"},
        {"_ZN4weft6EngineC2Ev", "Engine::Engine"},
        {"_ZN4weft2io6detail4pumpEv", "pump"},
        {"_ZN4weft12_GLOBAL__N_16reportERKNS_7ContextE", "report"},
        {"_ZN4weft4nameB5cxx11Ev", "name"},
        {"_ZN2ns7tcallerIiEEvT_", "tcaller<int>"},
        {"_ZNK4weft4PeerltERKS0_", "Peer::operator<"},
        {"_ZNK4weft5TokencvbEv", "Token::operator bool"},
        {"_ZN4weft7Context4nextEv.cold", "Context::next"},
        {"_ZZN4weft8recoveryEvENKUlRNS_7ContextEE_clES1_", "recovery()::{lambda(weft::Context&)#1}::operator()"},
        {"_ZNSt6vectorIiSaIiEE9push_backERKi", "vector<int, std::allocator<int> >::push_back"},
        {"_ZNSt17_Function_handlerIFvRN4weft7ContextEEZNS0_8recoveryEvEUlS2_E_E9_M_invokeERKSt9_Any_dataS2_",
         "_Function_handler<void (weft::Context&), weft::recovery()::{lambda(weft::Context&)#1}>::_M_invoke"},
        // Plain names, as C code and the debug information give them.
        {"main", "main"},
        {"operator()", "operator()"},
        {"_Zgarbage", "_Zgarbage"},
    };
    for (const Case& c : cases) EXPECT_EQ(weft::shortFunctionName(c.symbol), c.expected) << c.symbol;
}

// Everything below is recorded under made-up positions: first far past the end
// of this file, then under a source path that does not exist.
#line 90000
[[gnu::noinline]] int raiseBeyondEndOfFile() { throw weft::Panic("beyond", weft::captureStack()); }

// clang-format off
[[gnu::noinline]] void raiseInReadableFile(int* line) { *line = __LINE__; throw weft::Panic("x", weft::captureStack()); }
// clang-format on

#line 7 "/nonexistent-source-dir/missing.cpp"
const char* missingSourcePath() { return __FILE__; }
[[gnu::noinline]] void callThroughMissingSource(int* line) {
    raiseInReadableFile(line);
    asm volatile("");
}

}  // namespace
