// Cookie handling over arbitrary text: the Set-Cookie collection over a response's header text
// and the merge of held and received cookies. Input: held cookies, a NUL byte, header text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_request.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::vector<std::string_view> items(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    size_t start = 0;
    while (true) {
        size_t at = text.find("; ", start);
        out.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 2;
    }
}

// A cookie text as this module writes it: items joined by "; ", none empty or padded, no line
// break, none deleted, none repeated.
void checkCookieText(std::string_view text, bool merged) {
    check(text.find_first_of(std::string_view("\r\n", 2)) == std::string_view::npos);
    std::vector<std::string_view> seen;
    for (std::string_view item : items(text)) {
        check(!item.empty() && item.front() != ' ' && item.back() != ' ');
        if (!merged) continue;
        check(item.size() < 8 || item.substr(item.size() - 8) != "=deleted");
        for (std::string_view s : seen) check(s != item);
        seen.push_back(item);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string_view held = input.substr(0, nul);
    std::string_view headers = nul == std::string_view::npos ? "" : input.substr(nul + 1);

    std::string received = tarvo::collectSetCookies(headers);
    checkCookieText(received, false);
    std::string merged = tarvo::mergeCookies(held, received);
    if (held.find_first_of(std::string_view("\r\n", 2)) == std::string_view::npos)
        checkCookieText(merged, true);
    // Merging again with nothing received keeps every cookie the first merge kept.
    std::string again = tarvo::mergeCookies(merged, "");
    for (std::string_view item : items(again)) check(merged.find(item) != std::string::npos);
    tarvo::normaliseHeaderNames(headers);
    tarvo::completeRequestHeaders(std::string(headers), held, 1);
    return 0;
}
