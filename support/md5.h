#pragma once
// MD5 digests as hexadecimal text, for names derived from fixed texts (the single-instance marker).
#include <string>
#include <string_view>

namespace tarvo {

// The MD5 digest of `bytes` as 32 hexadecimal digits, lower case unless `upperCase`. With
// `middleOnly`, only digits 9 to 24 (counting from 1): the 16-digit short form. An empty text
// when the digest cannot be computed.
std::string Md5Hex(std::string_view bytes, bool upperCase = false, bool middleOnly = false);

}  // namespace tarvo
