// Reading and writing IP addresses, and the trusted ranges of proxies: what
// counts as an address, its standard text, and which addresses a setting
// trusts.
#include "weft/ip.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses text that the calling test holds to be a good address. A failed parse is recorded by
// EXPECT_TRUE, which lets the test go on, so a default IPAddr is handed back instead of reading an
// empty optional.
weft::IPAddr ip(const char* text) {
    auto a = weft::parseIP(text);
    EXPECT_TRUE(a) << text;
    return a.value_or(weft::IPAddr{});
}

// Works like ip() for a whole setting and adds the parser's own message to the failure. A blank
// setting must parse here too: it yields a value that holds no range, not an error.
weft::TrustedRanges ranges(const char* setting) {
    std::string error;
    auto r = weft::TrustedRanges::parse(setting, error);
    EXPECT_TRUE(r) << setting << ": " << error;
    return r.value_or(weft::TrustedRanges{});
}

TEST(WeftParseIP, AddressesAndTheirStandardText) {
    const struct {
        const char* in;
        const char* text;
        bool v4;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"0.0.0.0", "0.0.0.0", true},
        {"255.255.255.255", "255.255.255.255", true},
        {"::", "::", false},
        {"::1", "::1", false},
        {"1::", "1::", false},
        {"2001:DB8::1", "2001:db8::1", false},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1", false},
        {"0001:0002:0003:0004:0005:0006:0007:0008", "1:2:3:4:5:6:7:8", false},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7", false},  // one zero group is no run
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3", false},       // the longest run
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4", false},     // the first of two equal runs
        {"0:0:1:0:0:0:0:0", "0:0:1::", false},
        {"fe80::1:2", "fe80::1:2", false},
        {"0000ffff::", "ffff::", false},  // a group is limited by its worth, not its digits
        {"::ffff:1.2.3.4", "1.2.3.4", true},
        {"::FFFF:1.2.3.4", "1.2.3.4", true},
        {"::ffff:102:304", "1.2.3.4", true},
        {"0:0:0:0:0:ffff:10.0.0.1", "10.0.0.1", true},
        {"::1.2.3.4", "::102:304", false},  // not IPv4-mapped
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221", false},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto a = weft::parseIP(c.in);
        // Must be ASSERT, not EXPECT, since the next lines dereference the optional.
        ASSERT_TRUE(a);
        EXPECT_EQ(weft::formatIP(*a), c.text);
        EXPECT_EQ(a->v4, c.v4);
    }
    // Compares the parsed values and not their text, so equality must not depend on which spelling
    // was read.
    EXPECT_EQ(ip("10.0.0.1"), ip("::ffff:10.0.0.1")) << "both spellings hold one IPv4 address";
}

TEST(WeftParseIP, NotAddresses) {
    const char* cases[] = {
        "",
        "localhost",
        "1234",
        "1.2.3",
        "1.2.3.4.5",
        "1.2.3.",
        ".1.2.3",
        "1..2.3",
        "01.2.3.4",
        "1.2.3.00",
        "256.1.1.1",
        "1.2.3.1000",
        "0x1.2.3.4",
        "1.2.3.-4",
        "1.2.3.4:80",
        "1.2.3.4/8",
        " 1.2.3.4",
        "1.2.3.4 ",
        "1.2.3.4::",
        ":",
        ":::",
        ":1",
        "1:",
        "1:::2",
        "1::2::3",
        "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7::8",  // "::" must stand for a zero group
        "::1:2:3:4:5:6:7:8",
        "10000::",
        "::g",
        "[::1]",
        "[::1]:80",
        "fe80::1%eth0",
        "::1.2.3",
        "::1.2.3.4.5",
        "::ffff:01.2.3.4",
        "::1.2.3.4:5",
        "1:2:3:4:5:6:7:1.2.3.4",
        "::ab.2.3.4",
    };
    for (const char* c : cases) {
        EXPECT_FALSE(weft::parseIP(c)) << '"' << c << '"';
    }
}

TEST(WeftTrustedRanges, WhatEachSettingHolds) {
    const struct {
        const char* setting;
        const char* address;
        bool want;
    } cases[] = {
        {"10.0.0.0/8", "10.0.0.2", true},
        {"10.0.0.0/8", "10.255.255.255", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"10.0.0.0/8", "9.255.255.255", false},
        {"10.0.0.0/8", "::ffff:10.0.0.1", true},  // IPv4-mapped matches as IPv4
        {"10.0.0.0/8", "::a00:1", false},
        {"10.0.0.0/9", "10.127.255.255", true},
        {"10.0.0.0/9", "10.128.0.0", false},
        {"10.1.2.3/8", "10.9.9.9", true},  // host bits of the base are ignored
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"192.168.1.7/32", "192.168.1.7", true},
        {"0.0.0.0/0", "203.0.113.7", true},
        {"0.0.0.0/0", "::1", false},  // IPv4 ranges hold no IPv6 address
        {"::/0", "2001:db8::1", true},
        {"::/0", "1.2.3.4", false},  // nor IPv6 ranges an IPv4 one
        {"::/0", "::ffff:1.2.3.4", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::", false},
        {"::1", "::1", true},
        {"::1", "::2", false},
        {"::ffff:10.0.0.0/104", "10.200.0.1", true},  // written as IPv6, a range of IPv4 addresses
        {"::ffff:10.0.0.0/104", "11.0.0.1", false},
        {"::ffff:10.0.0.1", "10.0.0.1", true},
        {"  10.0.0.0/8 ,\t::1/128 ", "::1", true},
        {"  10.0.0.0/8 ,\t::1/128 ", "10.1.1.1", true},
        {"  10.0.0.0/8 ,\t::1/128 ", "192.0.2.9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " holds " + c.address);
        // A row whose setting or address does not parse fails the test even where want is false,
        // because ranges() and ip() record their own failures.
        EXPECT_EQ(ranges(c.setting).contains(ip(c.address)), c.want);
    }
}

// A blank setting is valid and trusts no one, not even the loopback address.
TEST(WeftTrustedRanges, EmptySettingTrustsNobody) {
    for (const char* setting : {"", "  ", "\t"}) {
        SCOPED_TRACE('"' + std::string(setting) + '"');
        auto r = ranges(setting);
        EXPECT_TRUE(r.empty());
        EXPECT_FALSE(r.contains(ip("127.0.0.1")));
        EXPECT_FALSE(r.holdsUnspecified());
    }
    // Shows that empty() does tell the two cases apart and is not true for every setting.
    EXPECT_FALSE(ranges("::1").empty());
}

// One bad item fails the whole setting, even beside good ones, and the error quotes that item
// alone with the blanks around it removed. Blanks inside an item stay and make it malformed. An
// empty item beside a comma is an error, unlike a wholly blank setting. The prefix length is plain
// decimal without sign or leading zero, at most 32 for IPv4 and 128 for IPv6.
TEST(WeftTrustedRanges, MalformedItemsAreNamed) {
    const struct {
        const char* setting;
        // Raw strings keep the backslash, so the last row expects the four characters \x01 in the
        // message where the setting held one control byte.
        const char* entry;  // as the error quotes it
    } cases[] = {
        {"10.0.0.0/33", R"("10.0.0.0/33")"},
        {"::/129", R"("::/129")"},
        {"10.0.0.0/", R"("10.0.0.0/")"},
        {"10.0.0.0/-1", R"("10.0.0.0/-1")"},
        {"10.0.0.0/+8", R"("10.0.0.0/+8")"},
        {"10.0.0.0/08", R"("10.0.0.0/08")"},
        {"10.0.0.0/8x", R"("10.0.0.0/8x")"},
        {"10.0.0.0/8/8", R"("10.0.0.0/8/8")"},
        {"10.0.0.0 / 8", R"("10.0.0.0 / 8")"},
        {"/8", R"("/8")"},
        {"localhost", R"("localhost")"},
        {"01.0.0.0/8", R"("01.0.0.0/8")"},
        {"[::1]/128", R"("[::1]/128")"},
        {"fe80::1%eth0", R"("fe80::1%eth0")"},
        {"10.0.0.0/8, 1.2.3.4:80", R"("1.2.3.4:80")"},
        {"10.0.0.0/8,", R"("")"},
        {"10.0.0.0/8,,::1", R"("")"},
        {"10.0.0.0/8,\x01", R"("\x01")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string error;
        EXPECT_FALSE(weft::TrustedRanges::parse(c.setting, error));
        EXPECT_EQ(error,
                  "invalid WEFT_TRUSTED_PROXIES entry " + std::string(c.entry) + ": not an address or address range");
    }
}

TEST(WeftTrustedRanges, HoldsUnspecifiedAddress) {
    const struct {
        const char* setting;
        bool want;
    } cases[] = {
        {"0.0.0.0/0", true},
        {"0.0.0.0", true},
        {"0.0.0.0/8", true},
        {"::/0", true},
        {"::", true},
        {"::ffff:0.0.0.0/96", true},
        {"10.0.0.0/8,::/0", true},
        {"1.0.0.0/8", false},
        {"10.0.0.0/8,::1/128", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(ranges(c.setting).holdsUnspecified(), c.want);
    }
}

}  // namespace
