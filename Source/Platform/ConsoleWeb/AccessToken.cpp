/*
 * Makes the console's token from the system's random generator and checks offered ones against it.
 */
#include "Platform/ConsoleWeb/AccessToken.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>

namespace platform::consoleweb {

AccessToken AccessToken::Make()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return AccessToken(std::string());
    std::string text;
    for (const unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return AccessToken(std::move(text));
}

bool AccessToken::Matches(std::string_view offered) const
{
    // An empty token, the result of a failed Make, matches nothing, not even an empty offer. Equal
    // lengths are required before CRYPTO_memcmp reads both buffers.
    if (text_.empty() || offered.size() != text_.size()) return false;
    return CRYPTO_memcmp(offered.data(), text_.data(), text_.size()) == 0;
}

}  // namespace platform::consoleweb
