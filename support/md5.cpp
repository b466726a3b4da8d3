/*
 * Hashes a byte string with OpenSSL's MD5 and returns the digest as hex digits, upper or lower
 * case, optionally only the middle part; empty on any failure.
 */
#include "support/md5.h"

#include <openssl/evp.h>

#include <memory>

namespace tarvo {

std::string Md5Hex(std::string_view bytes, bool upperCase, bool middleOnly) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A digest whose length is not 16 also counts as failure, so the hex string always has 32
    // digits before trimming.
    if (EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16) {
        return {};
    }
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    // Keeps digits 8 to 23, the hex of digest bytes 4 to 11.
    if (middleOnly) hex = hex.substr(8, 16);
    return hex;
}

}  // namespace tarvo
