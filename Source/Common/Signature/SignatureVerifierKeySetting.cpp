/*
 * Reads the verification key configured in the machine's registry and verifies data with it. A
 * missing registry key or value yields a default-constructed setting, whereas one that is present
 * but unreadable or malformed yields a setting whose verify returns an error. The value's bytes
 * are vetted and copied with a closing zero, so the key loader, which gets no length, can work on
 * them.
 */
#include "Common/Signature/SignatureVerifierKeySetting.h"

#include "Common/Signature/SignatureVerifier.h"
#include "Common/Signature/SignatureVerifierSteps.h"
#include "Platform/Registry/Registry.h"

#include <vector>

namespace {

// The text form is ASCII; anything else cannot be a key.
bool NarrowText(const BYTE* data, DWORD size, std::string* text)
{
    // Takes UTF-16 units low byte first, so 30 00 31 00 gives "01"; an odd last byte is ignored.
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        if (unit >= 0x80) return false;
        text->push_back(char(unit));
    }
    return !text->empty();
}

// A raw record must lie whole inside the value.
bool RecordFits(const BYTE* data, DWORD size)
{
    // The size field occupies bytes 4 and 5, so fewer than 6 bytes cannot be judged.
    if (size < 6) return false;
    const DWORD recordSize = DWORD(data[4] | (data[5] << 8));
    return recordSize <= size;
}

platform::ScopedKey OpenSettingKey(LONG* result)
{
    platform::ScopedKey key;
    *result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, SignatureVerifierKeySetting::RegistryPath, 0, KEY_QUERY_VALUE,
                            key.out());
    if (*result != ERROR_SUCCESS) key.release();
    return key;
}

SignatureVerifierKeySetting Unreadable()
{
    // Null data makes fromValue answer SIGN_E_BADKEY with the built-in key off, so a read error
    // does not fall back to that key.
    return SignatureVerifierKeySetting::fromValue(REG_NONE, nullptr, 0);
}

}  // namespace

static_assert(SignatureVerifierKeySetting::TypeText == REG_SZ);
static_assert(SignatureVerifierKeySetting::TypeBinary == REG_BINARY);

SignatureVerifierKeySetting SignatureVerifierKeySetting::read()
{
    LONG result = ERROR_SUCCESS;
    const platform::ScopedKey key = OpenSettingKey(&result);
    if (result == LONG(ERROR_FILE_NOT_FOUND)) return SignatureVerifierKeySetting();
    if (result != ERROR_SUCCESS) return Unreadable();

    DWORD type = REG_NONE;
    DWORD size = 0;
    result = RegQueryValueExW(key.get(), ValueName, nullptr, &type, nullptr, &size);
    if (result == LONG(ERROR_FILE_NOT_FOUND)) return SignatureVerifierKeySetting();
    // The limit is checked before the size is used to allocate.
    if (result != ERROR_SUCCESS || size > MaxValueBytes) return Unreadable();
    // The extra byte keeps the pointer non-null for an empty value; a null one would turn the next
    // call into a mere size query.
    std::vector<BYTE> data(size + 1);
    result = RegQueryValueExW(key.get(), ValueName, nullptr, &type, data.data(), &size);
    if (result != ERROR_SUCCESS) return Unreadable();
    // Type and size come from the second read, so they describe the bytes actually fetched.
    return fromValue(type, data.data(), size);
}

SignatureVerifierKeySetting SignatureVerifierKeySetting::fromValue(DWORD type, const BYTE* data, DWORD size)
{
    SignatureVerifierKeySetting setting;
    setting.builtin_ = false;
    // Starts out as a bad key; the early returns below rely on this, and only a value that passes
    // its checks reaches SIGN_OK.
    setting.status_ = SIGN_E_BADKEY;
    if (data == nullptr) return setting;
    if (type == TypeText) {
        std::string text;
        // A text value can only be a key's text form: read as a raw record,
        // a short text would be read past its end.
        if (!NarrowText(data, size, &text) || !SignCheckKeyHeader(text.c_str())) return setting;
        setting.bytes_ = text;
    } else if (type == TypeBinary) {
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        // The length test comes first because the header check may read 4 bytes.
        const bool textForm = size >= 4 && SignCheckKeyHeader(data);
        if (!textForm && !RecordFits(data, size)) return setting;
        setting.bytes_ = bytes;
    } else {
        return setting;
    }
    // Ends a text key that was stored without a terminator; the decoder stops at the first
    // character outside its alphabet.
    setting.bytes_.push_back('\0');
    setting.status_ = SIGN_OK;
    return setting;
}

const void* SignatureVerifierKeySetting::key() const
{
    if (builtin_) return SignBuiltinKey();
    // Points into this object, so it must not be used after the setting is gone.
    return bytes_.data();
}

LONG SignatureVerifierKeySetting::verify(const void* data, LONG size, LONG* signedLength) const
{
    // A rejected setting answers before the data is looked at, leaving signedLength unwritten.
    if (status_ != SIGN_OK) return status_;
    if (builtin_) return SignVerifyBuffer(data, size, signedLength, TRUE, nullptr, 0, FALSE);
    const void* keys[1] = {bytes_.data()};
    return SignVerifyBuffer(data, size, signedLength, FALSE, keys, 1, FALSE);
}
