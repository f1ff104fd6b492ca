// Column values from arbitrary stored bytes under every declared kind, then
// their text and integer forms through a row scan. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sql/value.h"

// Cuts the input by position: byte 0 picks the declared kind, bytes 1 to 8 are read as both
// integer and double, and the rest serves as text, blob, column name and time string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kind byte plus eight number bytes; anything shorter would make `size - 9` wrap around.
    // Exactly 9 leaves `bytes` empty.
    if (size < 9) return 0;
    int64_t integer;
    double real;
    // Copied because `data + 1` need not be aligned for an eight-byte read.
    std::memcpy(&integer, data + 1, sizeof integer);
    std::memcpy(&real, data + 1, sizeof real);
    std::string_view bytes(reinterpret_cast<const char*>(data + 9), size - 9);
    sql::DeclKind kinds[] = {sql::DeclKind::Other, sql::DeclKind::Boolean, sql::DeclKind::Time};
    sql::DeclKind kind = kinds[data[0] % 3];
    std::vector<sql::Value> row = {sql::integerValue(integer, kind), sql::realValue(real), sql::textValue(bytes, kind),
                                   sql::blobValue(bytes)};
    std::vector<std::string> names = {std::string(bytes), "b", "c", "d"};
    for (const sql::Value& v : row) {
        std::string text;
        int64_t number = 0;
        sql::Dest asText[] = {&text};
        sql::Dest asNumber[] = {&number};
        // Each value is scanned as a one-column row, so its name is `names[0]`, the input's bytes.
        sql::scanRow(std::span<const sql::Value>(&v, 1), std::span<const std::string>(names.data(), 1), asText);
        sql::scanRow(std::span<const sql::Value>(&v, 1), std::span<const std::string>(names.data(), 1), asNumber);
    }
    sql::formatRFC3339(sql::parseTime(bytes));
    return 0;
}
