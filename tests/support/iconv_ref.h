#pragma once
// The C library's own converter: the independent reference that the table codec and the
// expected file bytes of the tests are checked against.
#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::testing {

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; nullopt when iconv rejects any of it.
    std::optional<std::string> operator()(std::string_view in) {
        if (!ok()) return std::nullopt;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out(in.size() * 4 + 16, '\0');
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        bool done = iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
                    iconv(cd_, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
        if (!done || srcLeft != 0) return std::nullopt;
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t cd_;
};

// GBK bytes of a UTF-8 text, by iconv (so expectations do not come from the code under test).
inline std::string gbk(std::string_view utf8) {
    Iconv toGbk("CP936", "UTF-8");
    return toGbk(utf8).value_or("<not GBK>");
}

}  // namespace tarvo::testing
