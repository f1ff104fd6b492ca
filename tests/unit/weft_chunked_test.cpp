// The chunked-body decoder fed the way a connection feeds it: whole, in two
// pieces split at every byte, and one byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "weft/chunked.h"

namespace {

using namespace std::string_literals;
using weft::ChunkedDecoder;

struct Outcome {
    std::string decoded;
    size_t consumed = 0;
    bool done = false, failed = false;
    size_t doneAfter = 0;  // bytes delivered when done was first reported
};

// Delivers `input` in pieces cut at `cuts`, keeping unconsumed bytes for the
// next call as a connection does, and stops at done or failed.
Outcome run(std::string_view input, const std::vector<size_t>& cuts) {
    ChunkedDecoder d;
    Outcome o;
    std::string pending;
    size_t delivered = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t end : ends) {
        pending.append(input.substr(delivered, end - delivered));
        delivered = end;
        ChunkedDecoder::Step s = d.feed(pending, o.decoded);
        o.consumed += s.consumed;
        pending.erase(0, s.consumed);
        if (s.failed) {
            o.failed = true;
            return o;
        }
        if (s.done) {
            o.done = true;
            o.doneAfter = delivered;
            return o;
        }
        // Until the end, every byte handed over is taken: a connection feeds
        // again only after reading more.
        EXPECT_TRUE(pending.empty());
    }
    return o;
}

std::vector<std::vector<size_t>> everySplit(size_t n) {
    std::vector<std::vector<size_t>> splits = {{}};
    for (size_t i = 1; i < n; ++i) splits.push_back({i});
    std::vector<size_t> bytewise;
    for (size_t i = 1; i < n; ++i) bytewise.push_back(i);
    splits.push_back(bytewise);
    return splits;
}

struct GoodCase {
    const char* name;
    std::string body;   // the whole chunked body
    std::string after;  // bytes of the next request, which are not the decoder's
    std::string decoded;
};

const std::vector<GoodCase> kGood = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "", "hello"},
    {"sizes in both cases", "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n", "", "0123456789abcdefghijk"},
    {"no data at all", "0\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", ""},
    {"extensions ignored", "5;name=val;x\r\nhello\r\n0;last=\"1\"\r\n\r\n", "", "hello"},
    {"blanks before an extension", "5 \t;x\r\nhello\r\n0\r\n\r\n", "", "hello"},
    {"bare LF after size and trailer lines", "5\nhello\r\n0\n\n", "", "hello"},
    {"trailer fields dropped", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "next", "abc"},
    {"leading zeros, 16 digits", "0000000000000003\r\nabc\r\n0\r\n\r\n", "", "abc"},
    {"data holding line ends and NUL", "6\r\n\r\n0\r\n\0\r\n0\r\n\r\n"s, "", "\r\n0\r\n\0"s},
    {"size line of 4096 bytes", "5;" + std::string(4094, 'x') + "\r\nhello\r\n0\r\n\r\n", "", "hello"},
};

TEST(ChunkedDecoder, DecodesAtEverySplit) {
    for (const auto& k : kGood) {
        SCOPED_TRACE(k.name);
        const std::string input = k.body + k.after;
        for (const auto& cuts : everySplit(input.size())) {
            Outcome o = run(input, cuts);
            ASSERT_TRUE(o.done) << "cuts: " << cuts.size();
            EXPECT_FALSE(o.failed);
            EXPECT_EQ(o.decoded, k.decoded);
            EXPECT_EQ(o.consumed, k.body.size());
            if (cuts.size() > 1) {
                EXPECT_EQ(o.doneAfter, k.body.size());  // fed bytewise: not a byte early or late
            }
        }
    }
}

const std::vector<std::pair<const char*, std::string>> kBad = {
    {"empty size line", "\r\n"},
    {"extension without a size", ";x\r\n"},
    {"non-hex size", "g\r\n"},
    {"size followed by junk", "5x\r\nhello\r\n0\r\n\r\n"},
    {"signed size", "+5\r\nhello\r\n"},
    {"negative size", "-1\r\n"},
    {"17 hex digits", "00000000000000005\r\nhello\r\n"},
    {"CR alone after the size", "5\rhello\r\n"},
    {"control byte in an extension", "5;a\x01z\r\nhello\r\n0\r\n\r\n"},
    {"data longer than its size", "5\r\nhelloX\r\n0\r\n\r\n"},
    {"bare LF after data", "5\r\nhello\n0\r\n\r\n"},
    {"CR without LF after data", "5\r\nhello\rX0\r\n\r\n"},
    {"size line over 4096 bytes", "5;" + std::string(4095, 'x') + "\r\nhello\r\n0\r\n\r\n"},
    {"endless size line", "5;" + std::string(100000, 'x')},
    {"trailer line over 4096 bytes", "0\r\nX: " + std::string(5000, 'a') + "\r\n\r\n"},
};

TEST(ChunkedDecoder, RejectsMalformedCodingAtEverySplit) {
    for (const auto& [name, input] : kBad) {
        SCOPED_TRACE(name);
        std::vector<std::vector<size_t>> splits = {{}};
        if (input.size() < 200) splits = everySplit(input.size());
        for (const auto& cuts : splits) {
            Outcome o = run(input, cuts);
            EXPECT_TRUE(o.failed) << "cuts: " << cuts.size();
            EXPECT_FALSE(o.done);
        }
    }
}

TEST(ChunkedDecoder, OverlongLineFailsBeforeItsEndArrives) {
    // Memory stays bounded: the decoder gives up as soon as the line is too
    // long, not when (if ever) its line end comes.
    ChunkedDecoder d;
    std::string out;
    std::string piece(1024, 'a');
    piece[0] = '5';
    piece[1] = ';';
    bool failed = false;
    for (int i = 0; i < 8 && !failed; ++i) failed = d.feed(piece, out).failed;
    EXPECT_TRUE(failed);
}

TEST(ChunkedDecoder, HugeDeclaredChunkWithLittleData) {
    ChunkedDecoder d;
    std::string out;
    ChunkedDecoder::Step s = d.feed("ffffffffffffffff\r\nabc", out);
    EXPECT_EQ(s.consumed, 21u);
    EXPECT_FALSE(s.done);
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(out, "abc");
}

TEST(ChunkedDecoder, TakesNothingOnceFinished) {
    ChunkedDecoder done;
    std::string out;
    ASSERT_TRUE(done.feed("0\r\n\r\n", out).done);
    ChunkedDecoder::Step s = done.feed("5\r\nhello", out);
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(out, "");

    ChunkedDecoder broken;
    ASSERT_TRUE(broken.feed("zz\r\n", out).failed);
    s = broken.feed("5\r\nhello", out);
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(out, "");
}

}  // namespace
