// IP addresses as the request log reads them from peers and forwarding
// headers, and the trusted ranges of proxies whose forwarding headers are
// believed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// An IPv4 or IPv6 address. An IPv4 address is held in its IPv4-mapped form
// (::ffff:a.b.c.d), so the two spellings of one IPv4 address compare equal.
struct IPAddr {
    std::array<uint8_t, 16> bytes{};  // network order
    bool v4 = false;                  // an IPv4 address, or an IPv4-mapped IPv6 one
    bool operator==(const IPAddr&) const = default;
};

// The address a text spells, by whichever of "." and ":" comes first in it.
// "." first: exactly four decimal numbers 0 to 255 joined by ".", none with a
// leading 0, nothing after. ":" first: IPv6 text, hexadecimal groups in either
// case each worth at most FFFF, at most one "::" standing for one or more zero
// groups, optionally ending in such a dotted quad for the last two groups; no
// zone, bracket or port. Neither: not an address (nullopt).
std::optional<IPAddr> parseIP(std::string_view s);

// The standard text of an address: dotted decimal for IPv4 and IPv4-mapped;
// otherwise lower-case hexadecimal groups without leading zeros, the longest
// run of two or more zero groups (the first of equally long runs) as "::".
std::string formatIP(const IPAddr& a);

// The proxies whose forwarding headers are believed. Made once at start-up,
// only read afterwards.
class TrustedRanges {
public:
    // No range: no peer is trusted.
    TrustedRanges() = default;

    // Reads the setting WEFT_TRUSTED_PROXIES: ranges separated by ",", each
    // "address/length" (IPv4 or IPv6) or a bare address (one host), white
    // space around each trimmed. An empty or blank setting holds no range. A
    // malformed item gives nullopt and sets `error`, for example
    // invalid WEFT_TRUSTED_PROXIES entry "10.0.0.0/33": not an address or address range
    static std::optional<TrustedRanges> parse(std::string_view setting, std::string& error);

    // Whether some range holds the address. An IPv4 (or IPv4-mapped) address
    // is matched against the IPv4 ranges, an IPv6 one against the IPv6 ranges.
    bool contains(const IPAddr& a) const;

    // Whether some range holds 0.0.0.0 or ::, which trusts every peer there
    // is (the start-up warning).
    bool holdsUnspecified() const;

    // Whether there is no range at all.
    bool empty() const { return ranges_.empty(); }

private:
    struct Range {
        std::array<uint8_t, 16> base{};  // bits past `bits` are zero
        int bits = 0;                    // leading bits of the 128 that must match; 96 + length for IPv4
        bool v4 = false;                 // an IPv4 range, matched by IPv4 addresses only
    };
    std::vector<Range> ranges_;
};

}  // namespace weft
