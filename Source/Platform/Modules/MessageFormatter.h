// Turns a message text into FormatMessageW's output: escapes (%0 %n %r %t %%
// %. %! %space), inserts %1..%99 with optional !printf-spec!, and the line
// width of FORMAT_MESSAGE_MAX_WIDTH_MASK. Internal to the platform.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace platform {

class MessageFormatter {
public:
    // `flags` are FormatMessageW's (IGNORE_INSERTS, ARGUMENT_ARRAY, width);
    // `arguments` is a va_list* or, with ARGUMENT_ARRAY, a DWORD_PTR array.
    MessageFormatter(DWORD flags, va_list* arguments);
    // ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for an insert without an
    // argument or with a format it cannot use.
    DWORD Format(std::u16string_view message, std::u16string* output);

private:
    struct Spec;
    static bool ParseInsert(std::u16string_view message, size_t& pos, unsigned& number, std::string& spec);
    static bool ParseSpec(const std::string& text, Spec& spec);
    DWORD CollectListArguments(std::u16string_view message);
    bool Argument(unsigned number, DWORD_PTR& value) const;
    DWORD Insert(unsigned number, const std::string& spec, std::u16string& output) const;
    static std::u16string Wrap(const std::u16string& text, unsigned width);

    DWORD flags_;
    va_list* arguments_;
    DWORD_PTR listValues_[100] = {};
    bool haveList_ = false;
};

}  // namespace platform
