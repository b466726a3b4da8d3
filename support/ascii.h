#pragma once
// ASCII letter case: the one place where names are compared or lowered without regard to case.
// Only A-Z and a-z are folded; every other byte, multi-byte characters included, stays as it is.
#include <string_view>

namespace tarvo::ascii {

constexpr char toLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::string_view::size_type i = 0; i < a.size(); ++i)
        if (toLower(a[i]) != toLower(b[i])) return false;
    return true;
}

}  // namespace tarvo::ascii
