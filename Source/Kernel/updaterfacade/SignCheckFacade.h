// The service's signature-check object, given to the updater to check each
// downloaded file against the signature text that the update index gives for
// it. Embedded in the watchdog: its reference count never frees it.
//
// The signature text is the signature entry that the signer made over the
// whole file, written without its markers: the 22 characters of the key's
// identifier, then the 36 characters of the signature. The file's bytes
// followed by that entry are verified with the service's key; the entry must
// cover the whole file, so that only the index's signature decides.
#pragma once

#include <string>

#include "Interfaces/UpdaterFacade.h"
#include "Platform/Windows.h"

class CSignCheckFacade : public ISignCheckFacade {
public:
    static constexpr size_t kIdentifierChars = 22;
    static constexpr size_t kSignatureChars = 36;
    static constexpr size_t kTextChars = kIdentifierChars + kSignatureChars;
    // Files larger than this are not anti-virus databases of this system.
    static constexpr LONGLONG kMaxFileBytes = 1LL << 30;

    CSignCheckFacade() = default;
    CSignCheckFacade(const CSignCheckFacade&) = delete;
    CSignCheckFacade& operator=(const CSignCheckFacade&) = delete;
    virtual ~CSignCheckFacade() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // S_OK when the file matches; UPD_E_SIGNATURE when it does not (or the
    // text is not a signature); the Win32 error when the file cannot be read.
    HRESULT verifyFileSign(BSTR pFileName, BSTR pSignatureToVerify) override;

    // The 64-byte entry that a signature text stands for; false when the
    // text is not one.
    static bool EntryOfText(std::u16string_view text, std::string& entry);

private:
    volatile LONG m_ref = 1;
};
