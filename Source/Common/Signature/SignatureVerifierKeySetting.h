// The key that update files are verified with. An operator who runs their own
// update site configures their own key as a value of the service; without that
// value the built-in key is used.
#pragma once

#include "Platform/Base/Types.h"

#include <string>

class SignatureVerifierKeySetting {
public:
    // Where the value lives: HKEY_LOCAL_MACHINE\<RegistryPath>, value ValueName.
    static constexpr const WCHAR* RegistryPath = u"SYSTEM\\CurrentControlSet\\Services\\ubrasvc\\Parameters";
    static constexpr const WCHAR* ValueName = u"SignatureKey";
    // The value types it may have (REG_SZ and REG_BINARY): the key's text
    // form, or its raw record.
    static constexpr DWORD TypeText = 1;
    static constexpr DWORD TypeBinary = 3;
    // Longer values are refused unread: no key form comes near this.
    static constexpr DWORD MaxValueBytes = 4096;

    // The built-in key: the setting when the value is absent.
    SignatureVerifierKeySetting() = default;
    // The value as read from the registry: its type and its bytes (text as
    // UTF-16, with or without its terminator). A value that cannot be a key
    // is kept as an error, not replaced by the built-in key.
    static SignatureVerifierKeySetting fromValue(DWORD type, const BYTE* data, DWORD size);
    // The setting as the registry holds it: the built-in key when the value
    // (or its key) is absent; an error when it cannot be read or is no key.
    static SignatureVerifierKeySetting read();

    bool isBuiltin() const { return builtin_; }
    // SIGN_OK, or SIGN_E_BADKEY for a configured value that cannot be a key.
    LONG status() const { return status_; }
    // The key for SignVerifyBuffer's key list (raw record or zero-ended text).
    const void* key() const;

    // SignVerifyBuffer with this key alone, any valid entry sufficing.
    LONG verify(const void* data, LONG size, LONG* signedLength) const;

private:
    bool builtin_ = true;
    LONG status_ = 0;
    std::string bytes_;  // the configured key, zero-terminated
};
