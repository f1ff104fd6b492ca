#include "weft/function_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "text/ascii.h"

namespace weft {
namespace {

// The demangled form, or nothing when the symbol is no C++ name.
std::optional<std::string> demangle(std::string_view symbol) {
    if (!symbol.starts_with("_Z")) return std::nullopt;
    std::string raw(symbol);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status),
                                                    &std::free);
    if (status != 0 || !out) return std::nullopt;
    return std::string(out.get());
}

bool isIdentifierChar(char c) { return text::isAsciiAlnum(c) || c == '_'; }

void stripSuffix(std::string& s, std::string_view suffix) {
    if (s.ends_with(suffix)) s.resize(s.size() - suffix.size());
}

// Removes what follows the function's own name: GCC's clone notes, the
// qualifiers of a member function, its parameter list and its ABI tags.
void stripSignature(std::string& s) {
    for (;;) {
        size_t before = s.size();
        if (s.ends_with(']')) {
            size_t open = s.rfind(" [clone ");
            if (open != std::string::npos) s.resize(open);
        }
        for (std::string_view q : {" const", " volatile", " &&", " &", " noexcept", " transaction_safe"})
            stripSuffix(s, q);
        if (s.size() == before) break;
    }
    if (s.ends_with(')')) {
        int depth = 0;
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ')') {
                ++depth;
            } else if (s[i] == '(' && --depth == 0) {
                s.resize(i);
                break;
            }
        }
    }
    while (s.ends_with(']')) {
        size_t open = s.rfind("[abi:");
        if (open == std::string::npos) break;
        s.resize(open);
    }
}

// How far the operator symbol after the keyword "operator" at `at` reaches:
// its brackets and angle brackets must not count as nesting ("operator<",
// "operator()", "operator->").
size_t skipOperator(std::string_view s, size_t at) {
    size_t i = at + 8;
    if (s.substr(i, 2) == "()" || s.substr(i, 2) == "[]") return i + 2;
    while (i < s.size() && std::string_view("+-*/%^&|~!=<>,").find(s[i]) != std::string_view::npos) ++i;
    return i;
}

bool operatorAt(std::string_view s, size_t i) {
    return s.substr(i, 8) == "operator" && (i == 0 || !isIdentifierChar(s[i - 1])) &&
           (i + 8 >= s.size() || !isIdentifierChar(s[i + 8]));
}

// The parts of a qualified name at its top-level "::", after dropping a
// return type in front of it (the demangler writes one for templates).
std::vector<std::string> splitQualified(std::string_view s) {
    size_t start = 0;
    std::vector<size_t> cuts;  // where each "::" at nesting depth 0 begins
    int depth = 0;
    bool inOperator = false;  // past "operator": spaces belong to its name
    for (size_t i = 0; i < s.size();) {
        if (depth == 0 && operatorAt(s, i)) {
            inOperator = true;
            i = skipOperator(s, i);
            continue;
        }
        char c = s[i];
        if (c == '(' || c == '<' || c == '[' || c == '{') {
            ++depth;
        } else if ((c == ')' || c == '>' || c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (depth == 0 && c == ' ' && !inOperator) {
            start = i + 1;
            cuts.clear();
        } else if (depth == 0 && c == ':' && s.substr(i, 2) == "::") {
            cuts.push_back(i);
            i += 2;
            continue;
        }
        ++i;
    }
    std::vector<std::string> parts;
    for (size_t cut : cuts) {
        parts.emplace_back(s.substr(start, cut - start));
        start = cut + 2;
    }
    parts.emplace_back(s.substr(start));
    return parts;
}

// Whether a qualifier names a namespace. The mangled name does not tell a
// namespace from a class, so this goes by the spelling: the anonymous
// namespace, or a plain identifier that begins with a lower-case letter or an
// underscore (namespaces are spelled so here and in the libraries we use,
// classes of ours in upper camel case). Anything with template arguments, a
// parameter list or braces is a class, a closure or a function scope.
bool looksLikeNamespace(std::string_view part) {
    if (part == "(anonymous namespace)") return true;
    if (part.empty() || text::isAsciiUpper(part[0]) || text::isAsciiDigit(part[0])) return false;
    for (char c : part)
        if (!isIdentifierChar(c)) return false;
    return true;
}

}  // namespace

std::string shortFunctionName(std::string_view symbol) {
    std::optional<std::string> demangled = demangle(symbol);
    // A plain name (a C function, or a name the debug information gives
    // without its mangled form) has nothing to strip: "operator()" is a name.
    if (!demangled) return std::string(symbol);
    std::string name = std::move(*demangled);
    stripSignature(name);
    std::vector<std::string> parts = splitQualified(name);
    // Namespaces can only lead a qualified name: once a class appears, all
    // that follows lies inside it. The function itself is always kept.
    size_t first = 0;
    while (first + 1 < parts.size() && looksLikeNamespace(parts[first])) ++first;
    std::string out;
    for (size_t i = first; i < parts.size(); ++i) {
        if (i > first) out.append("::");
        out.append(parts[i]);
    }
    return out;
}

}  // namespace weft
