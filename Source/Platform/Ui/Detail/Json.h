// A small writer of JSON text, for the model that readers of the desktop get.
// Texts are UTF-16 in and UTF-8 out, escaped; the writer keeps the commas.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The name of the next member of an object.
    JsonWriter& Key(std::string_view name);
    JsonWriter& String(std::u16string_view text);
    JsonWriter& String(std::string_view utf8);
    JsonWriter& Number(int64_t value);
    JsonWriter& Unsigned(uint64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // Member shorthands.
    JsonWriter& Member(std::string_view name, std::u16string_view text) { return Key(name).String(text); }
    JsonWriter& Member(std::string_view name, const char* utf8) { return Key(name).String(std::string_view(utf8)); }
    JsonWriter& Member(std::string_view name, int64_t value) { return Key(name).Number(value); }
    JsonWriter& MemberBool(std::string_view name, bool value) { return Key(name).Bool(value); }

    const std::string& Text() const { return out_; }

private:
    void Separate();

    std::string out_;
    // Per open container: whether something was written in it yet.
    std::vector<bool> started_;
    bool afterKey_ = false;
};

}  // namespace platform::ui
