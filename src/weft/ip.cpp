/*
 * Turns address text into 16 network-order bytes and back, and tests addresses against configured
 * ranges. IPv4 is stored behind a fixed 12-byte prefix, so one byte-and-bit comparison serves both
 * families, while the v4 flag keeps them apart. parseIP picks the dotted or the colon reader by
 * the first separator found. TrustedRanges::parse runs that reader on each comma-separated item,
 * converts the length to a count over 128 bits and clears the bits past it, and contains later
 * compares addresses with the stored ranges.
 */
#include "weft/ip.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/hex.h"
#include "text/quote.h"
#include "text/space.h"

namespace weft {
namespace {

// The first 12 of the 16 bytes; the four after them hold the IPv4 address itself.
constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool isMapped(const std::array<uint8_t, 16>& b) {
    for (size_t i = 0; i < kMappedPrefix.size(); ++i)
        if (b[i] != kMappedPrefix[i]) return false;
    return true;
}

// The whole of `s` as a dotted quad into out[0..3].
bool parseDottedQuad(std::string_view s, uint8_t* out) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
        size_t start = i;
        int value = 0;
        while (i < s.size() && text::isAsciiDigit(s[i]) && i - start < 3) value = value * 10 + (s[i++] - '0');
        size_t digits = i - start;
        // A lone "0" passes, while "01" is refused, as is an empty part such as the middle of
        // "1..2.3".
        if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return false;
        if (i < s.size() && text::isAsciiDigit(s[i])) return false;  // a fourth digit
        out[part] = static_cast<uint8_t>(value);
    }
    return i == s.size();
}

// The whole of `s` as IPv6 text into out.
bool parseV6(std::string_view s, std::array<uint8_t, 16>& out) {
    uint16_t groups[8] = {};
    int count = 0;
    int gap = -1;  // the group index where "::" stands, if any
    size_t i = 0;
    if (s.substr(0, 2) == "::") {
        gap = 0;
        i = 2;
    }
    while (i < s.size()) {
        const size_t start = i;
        uint32_t value = 0;
        while (i < s.size() && text::hexValue(s[i]) >= 0) {
            value = value * 16 + static_cast<uint32_t>(text::hexValue(s[i++]));
            // Tested after each digit, so value cannot overflow however long the group is. The
            // limit is on the value and not on the digit count: "00001" reads as 1.
            if (value > 0xFFFF) return false;
        }
        if (i < s.size() && s[i] == '.') {
            // A dotted quad ends the address and stands for its last two groups.
            uint8_t quad[4];
            // The digits just read as hexadecimal are dropped and the quad is read again from
            // start in decimal. It fills two groups, so at most six may stand before it.
            if (count > 6 || !parseDottedQuad(s.substr(start), quad)) return false;
            groups[count++] = static_cast<uint16_t>(quad[0] << 8 | quad[1]);
            groups[count++] = static_cast<uint16_t>(quad[2] << 8 | quad[3]);
            i = s.size();
            break;
        }
        if (i == start || count == 8) return false;
        groups[count++] = static_cast<uint16_t>(value);
        if (i == s.size()) break;
        if (s[i] != ':') return false;
        ++i;
        if (i < s.size() && s[i] == ':') {
            // With a second "::" it would be undecidable how many zero groups each one stands for.
            if (gap >= 0) return false;
            gap = count;
            ++i;
        } else if (i == s.size()) {
            return false;  // one ":" at the end stands for nothing
        }
    }
    if (gap < 0 ? count != 8 : count > 7) return false;  // "::" stands for at least one group
    uint16_t full[8] = {};
    // Groups before the gap keep their index and those after it move to the end, the zeros of full
    // filling the middle. For "2001:db8::1", count is 3 and gap is 2, so groups[2] lands in
    // full[7].
    const int head = gap < 0 ? count : gap;
    for (int k = 0; k < head; ++k) full[k] = groups[k];
    for (int k = head; k < count; ++k) full[8 - (count - k)] = groups[k];
    for (size_t k = 0; k < 8; ++k) {
        out[2 * k] = static_cast<uint8_t>(full[k] >> 8);
        out[2 * k + 1] = static_cast<uint8_t>(full[k] & 0xFF);
    }
    return true;
}

// Whether the address was written as a dotted quad (as opposed to IPv6 text).
bool writtenAsV4(std::string_view s) {
    size_t p = s.find_first_of(".:");
    return p != std::string_view::npos && s[p] == '.';
}

// A prefix length: decimal digits without a leading 0, at most `max`.
std::optional<int> parseLength(std::string_view s, int max) {
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    int value = 0;
    for (char c : s) {
        if (!text::isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

// Compares the whole bytes first, then the leading bits of the next one. With bits at 128 there is
// no rest, and the early return keeps base[16], past the end, from being read.
bool matches(const std::array<uint8_t, 16>& base, int bits, const std::array<uint8_t, 16>& a) {
    const size_t whole = static_cast<size_t>(bits / 8);
    for (size_t k = 0; k < whole; ++k)
        if (base[k] != a[k]) return false;
    int rest = bits % 8;
    if (rest == 0) return true;
    uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (base[whole] & mask) == (a[whole] & mask);
}

void clearPast(std::array<uint8_t, 16>& b, int bits) {
    for (size_t k = 0; k < b.size(); ++k) {
        const int keep = bits - 8 * static_cast<int>(k);
        if (keep >= 8) continue;
        b[k] = keep <= 0 ? uint8_t{0} : static_cast<uint8_t>(b[k] & (0xFF << (8 - keep)));
    }
}

}  // namespace

std::optional<IPAddr> parseIP(std::string_view s) {
    size_t p = s.find_first_of(".:");
    if (p == std::string_view::npos) return std::nullopt;
    IPAddr a;
    if (s[p] == '.') {
        std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), a.bytes.begin());
        if (!parseDottedQuad(s, a.bytes.data() + 12)) return std::nullopt;
        a.v4 = true;
        return a;
    }
    if (!parseV6(s, a.bytes)) return std::nullopt;
    a.v4 = isMapped(a.bytes);
    return a;
}

std::string formatIP(const IPAddr& a) {
    std::string out;
    if (a.v4) {
        for (size_t k = 12; k < 16; ++k) {
            if (k > 12) out += '.';
            out += std::to_string(a.bytes[k]);
        }
        return out;
    }
    uint16_t g[8];
    for (size_t k = 0; k < 8; ++k) g[k] = static_cast<uint16_t>(a.bytes[2 * k] << 8 | a.bytes[2 * k + 1]);
    // The longest run of zero groups; a lone zero group is written as "0".
    int bestStart = -1, bestLength = 1;
    for (int k = 0; k < 8;) {
        if (g[k] != 0) {
            ++k;
            continue;
        }
        int start = k;
        while (k < 8 && g[k] == 0) ++k;
        // The strict comparison keeps the first of equally long runs, and starting from a length
        // of 1 passes over a lone zero group.
        if (k - start > bestLength) {
            bestStart = start;
            bestLength = k - start;
        }
    }
    for (int k = 0; k < 8; ++k) {
        if (k == bestStart) {
            out += "::";
            k += bestLength - 1;
            continue;
        }
        // The "::" already supplies the separator for the group right after the run. For
        // 2001:db8::1 the run starts at 2 with length 5, so group 7 gets no colon of its own.
        if (k > 0 && k != bestStart + bestLength) out += ':';
        text::appendHex(out, g[k]);
    }
    return out;
}

std::optional<TrustedRanges> TrustedRanges::parse(std::string_view setting, std::string& error) {
    TrustedRanges result;
    // A blank setting must be settled before the loop, where an empty item is an error. For the
    // same reason a trailing comma or ",," fails the whole setting.
    if (text::trimSpace(setting).empty()) return result;
    while (true) {
        size_t comma = setting.find(',');
        std::string_view item = text::trimSpace(setting.substr(0, comma));
        size_t slash = item.find('/');
        std::string_view addressText = item.substr(0, slash);
        std::optional<IPAddr> address = parseIP(addressText);
        const bool v4Text = writtenAsV4(addressText);
        std::optional<int> length = v4Text ? 32 : 128;
        if (slash != std::string_view::npos) length = parseLength(item.substr(slash + 1), v4Text ? 32 : 128);
        if (!address || !length) {
            error = "invalid WEFT_TRUSTED_PROXIES entry " + text::quote(item) + ": not an address or address range";
            return std::nullopt;
        }
        Range r;
        r.base = address->bytes;
        r.bits = v4Text ? 96 + *length : *length;
        clearPast(r.base, r.bits);
        // An IPv6 range that lies wholly within the IPv4-mapped block is a
        // range of IPv4 addresses, since those are matched as IPv4.
        r.v4 = r.bits >= 96 && isMapped(r.base);
        result.ranges_.push_back(r);
        if (comma == std::string_view::npos) break;
        setting.remove_prefix(comma + 1);
    }
    return result;
}

// The families are compared before the bits, so ::/0 holds no IPv4 address although it would match
// any bytes.
bool TrustedRanges::contains(const IPAddr& a) const {
    for (const Range& r : ranges_)
        if (r.v4 == a.v4 && matches(r.base, r.bits, a.bytes)) return true;
    return false;
}

// Each family needs its own probe, since contains does not match across them. A default IPAddr is
// the IPv6 address ::.
bool TrustedRanges::holdsUnspecified() const {
    IPAddr v4Zero;
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), v4Zero.bytes.begin());
    v4Zero.v4 = true;
    return contains(v4Zero) || contains(IPAddr{});
}

}  // namespace weft
