// The secret that the console's web address carries: random, and compared
// in constant time so that timing tells nothing of it.
#pragma once

#include <string>
#include <string_view>

namespace platform::consoleweb {

class AccessToken {
public:
    // 128 random bits as 32 hex digits; empty when no random bytes could be had.
    static AccessToken Make();
    explicit AccessToken(std::string text) : text_(std::move(text)) {}

    const std::string& Text() const { return text_; }
    bool Matches(std::string_view offered) const;

private:
    std::string text_;
};

}  // namespace platform::consoleweb
