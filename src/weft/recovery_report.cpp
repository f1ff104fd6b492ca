#include "weft/recovery_report.h"

#include <algorithm>
#include <array>
#include <vector>

#include "weft/log_time.h"

namespace weft {
namespace {

void appendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ");
    out.append(value);
    out.append("\r\n");
}

// The fields whose values are credentials. Stored names are canonical, so
// one spelling each suffices.
constexpr std::array<std::string_view, 3> kSecretFields = {"Authorization", "Proxy-Authorization", "Cookie"};

void appendMaskedLine(std::string& out, std::string_view line) {
    // "Cookie: a=1" gives the name "Cookie" and becomes "Cookie: *". With no colon the whole line
    // is the name, so request lines and empty lines are copied unchanged.
    std::string_view name = line.substr(0, line.find(':'));
    if (std::find(kSecretFields.begin(), kSecretFields.end(), name) != kSecretFields.end()) {
        out.append(name);
        out.append(": *");
    } else {
        out.append(line);
    }
}

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

std::string requestDump(const Request& request) {
    std::string out;
    out.append(request.method);
    out.push_back(' ');
    out.append(request.target);
    out.append(" HTTP/");
    out.append(std::to_string(request.major));
    out.push_back('.');
    out.append(std::to_string(request.minor));
    out.append("\r\n");

    // An absolute-form target names the host itself.
    bool absoluteForm = request.target.starts_with("http://") || request.target.starts_with("https://");
    if (!request.host.empty() && !absoluteForm) appendHeaderLine(out, "Host", request.host);

    if (!request.transferEncoding.empty()) {
        std::string codings;
        for (const std::string& coding : request.transferEncoding) {
            // Codings are joined without blanks: "gzip" and "chunked" give "gzip,chunked".
            if (!codings.empty()) codings.push_back(',');
            codings.append(coding);
        }
        appendHeaderLine(out, "Transfer-Encoding", codings);
    }

    // Pointers into request.headers avoid copying the fields; they hold because the request is
    // const and unchanged here.
    std::vector<const HeaderField*> fields;
    fields.reserve(request.headers.size());
    for (const HeaderField& field : request.headers)
        if (field.name != "Host" && field.name != "Transfer-Encoding" && field.name != "Trailer")
            fields.push_back(&field);
    // Stable, so the values of one name keep the order they were received in.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const HeaderField* a, const HeaderField* b) { return a->name < b->name; });
    for (const HeaderField* field : fields) appendHeaderLine(out, field->name, field->value);

    out.append("\r\n");
    return out;
}

std::string maskDump(std::string_view dump) {
    std::string out;
    out.reserve(dump.size());
    for (;;) {
        // Each CRLF found is copied after its line, and the piece after the last one is added
        // without any, so the masked text has the same line structure as the dump.
        size_t end = dump.find("\r\n");
        appendMaskedLine(out, dump.substr(0, end));
        if (end == std::string_view::npos) break;
        out.append("\r\n");
        dump.remove_prefix(end + 2);
    }
    return out;
}

std::string recoveryReport(bool debugMode, const std::tm& stamp, const std::tm& messageTime,
                           std::string_view maskedDump, std::string_view errorText, std::string_view listing) {
    std::string out = "\n\n\x1b[31m";
    appendLogTime(out, stamp, " ");
    out.push_back(' ');
    out.append("[Recovery] ");
    appendLogTime(out, messageTime, " - ");
    out.append(" panic recovered:\n");
    if (debugMode) {
        out.append(maskedDump);
        out.push_back('\n');
    }
    out.append(errorText);
    out.push_back('\n');
    out.append(listing);
    out.append(kReset);
    out.push_back('\n');
    return out;
}

}  // namespace weft
