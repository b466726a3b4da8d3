// The IP lookup's reply over arbitrary bytes: never crashes, and what it shows is always text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/text_codec.h"
#include "vpn/ip_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    tarvo::IpReply r = tarvo::parseIpReply(body);
    // Both values come out of the reply, cleaned of every "-", and are valid UTF-8.
    if (r.ip.size() > size || r.location.size() > size) __builtin_trap();
    if (r.ip.find('-') != std::string_view::npos || r.location.find('-') != std::string_view::npos)
        __builtin_trap();
    if (!tarvo::text::isValidUtf8(r.ip) || !tarvo::text::isValidUtf8(r.location)) __builtin_trap();
    return 0;
}
