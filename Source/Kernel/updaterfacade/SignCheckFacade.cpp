/*
 * Checks a file against a separately supplied signature text. verifyFileSign turns the text into a
 * signature entry, reads the file into memory, appends the entry and lets the service's key verify
 * the whole, as if the file had been signed in place. Each refusal is traced with the file's path.
 * The object keeps no state between calls apart from its reference count.
 */
#include "Kernel/updaterfacade/SignCheckFacade.h"

#include "Common/Codes/ResultCodes.h"
#include "Common/Signature/SignatureVerifier.h"
#include "Common/Signature/SignatureVerifierKeySetting.h"
#include "Common/TraceRecord.h"

namespace {

constexpr char kStartMarker[] = {0x0D, 0x0A, 0x3B, 0x20};
constexpr char kEndMarker[] = {static_cast<char>(0xAD), static_cast<char>(0xAD)};

HRESULT Refused(const CTraceLocation& location, HRESULT code, const std::u16string& text, DWORD systemError = 0)
{
    CTraceRecord record;
    record.SetLocation(location).SetLevel(TRACE_LEVEL_ERROR).SetCode(code);
    if (systemError != 0) record.SetSystemError(systemError);
    record.AppendText(text);
    record.Emit();
    return code;
}

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The whole file, read while others may read it too.
DWORD ReadWholeFile(const std::u16string& path, std::string& data)
{
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return GetLastError();
    LARGE_INTEGER size{};
    // The return expression is evaluated before the handle's destructor runs, so CloseHandle
    // cannot overwrite the error.
    if (!GetFileSizeEx(file.get(), &size)) return GetLastError();
    // A file of exactly 2^30 bytes still passes. The limit also keeps the size, plus the 64 bytes
    // of the entry, within the LONG and DWORD lengths used later.
    if (size.QuadPart > CSignCheckFacade::kMaxFileBytes) return ERROR_INVALID_DATA;
    data.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    // ReadFile may deliver less than asked. A read of 0 bytes means that the file ended early, and
    // the data is then cut to what arrived.
    while (done < data.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &read, nullptr))
            return GetLastError();
        if (read == 0) break;
        done += read;
    }
    data.resize(done);
    return 0;
}

}  // namespace

HRESULT CSignCheckFacade::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISignCheckFacade) return E_NOINTERFACE;
    *object = static_cast<ISignCheckFacade*>(this);
    AddRef();
    return S_OK;
}

ULONG CSignCheckFacade::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }

ULONG CSignCheckFacade::Release()
{
    // Embedded: the count never frees the object, and stops at 0.
    LONG count = m_ref;
    while (count > 0) {
        const LONG seen = InterlockedCompareExchange(&m_ref, count - 1, count);
        if (seen == count) return static_cast<ULONG>(count - 1);
        count = seen;
    }
    return 0;
}

// Builds 4 marker bytes, 58 characters of text and 2 marker bytes, 64 in all. Only printable ASCII
// is let through, so the narrowing cast loses nothing and the text cannot contain the CR LF or
// 0xAD bytes of the markers.
bool CSignCheckFacade::EntryOfText(std::u16string_view text, std::string& entry)
{
    if (text.size() != kTextChars) return false;
    entry.assign(kStartMarker, sizeof kStartMarker);
    for (char16_t c : text) {
        if (c < 0x20 || c > 0x7E) return false;
        entry += static_cast<char>(c);
    }
    entry.append(kEndMarker, sizeof kEndMarker);
    return true;
}

HRESULT CSignCheckFacade::verifyFileSign(BSTR pFileName, BSTR pSignatureToVerify)
{
    // SysStringLen gives 0 for a null BSTR, so null arguments become empty strings and are refused
    // below.
    const std::u16string path(pFileName ? pFileName : u"", SysStringLen(pFileName));
    const std::u16string_view text(pSignatureToVerify ? pSignatureToVerify : u"", SysStringLen(pSignatureToVerify));
    std::string entry;
    if (path.empty() || !EntryOfText(text, entry)) return Refused(TRACE_LOCATION(), UPD_E_SIGNATURE, path);

    std::string data;
    const DWORD error = ReadWholeFile(path, data);
    if (error != 0) return Refused(TRACE_LOCATION(), HRESULT_FROM_WIN32(error), path, error);
    const LONG fileSize = static_cast<LONG>(data.size());
    data += entry;

    const SignatureVerifierKeySetting key = SignatureVerifierKeySetting::read();
    // Starts at -1, which equals no file size. For a file of 1000 bytes the verifier gets 1064,
    // and signedLength must come back as 1000.
    LONG signedLength = -1;
    const LONG result = key.verify(data.data(), static_cast<LONG>(data.size()), &signedLength);
    // The entry must cover the file whole: bytes shaped like entries at the
    // file's end would otherwise stand outside what the signature covers.
    if (result != SIGN_OK || signedLength != fileSize) return Refused(TRACE_LOCATION(), UPD_E_SIGNATURE, path);
    return S_OK;
}
