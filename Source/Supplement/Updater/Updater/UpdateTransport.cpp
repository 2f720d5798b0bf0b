/*
 * Keeps the parameters that the transports share, cleans up joined paths, and implements the fetch
 * from a folder as a plain file copy. SetParameters has to come before GetFile, which builds both
 * of its paths from the stored source and local folder.
 */
#include "UpdateTransport.h"

void UpdateTransport::SetParameters(const std::u16string& source, const std::u16string& proxyName,
                                    const std::u16string& proxyUser, const std::u16string& proxyPassword,
                                    const std::u16string& unused1, const std::u16string& unused2,
                                    const std::u16string& localFolder, DWORD optionFlags,
                                    const std::u16string& userAgent)
{
    source_ = source;
    proxyName_ = proxyName;
    proxyUser_ = proxyUser;
    proxyPassword_ = proxyPassword;
    unused1_ = unused1;
    unused2_ = unused2;
    localFolder_ = localFolder;
    optionFlags_ = optionFlags;
    userAgent_ = userAgent;
}

std::u16string UpdateTransport::Tidy(const std::u16string& path)
{
    std::u16string tidy;
    tidy.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        const bool separator = c == u'/' || c == u'\\';
        // From index 2 on, so the pair in "\\srv\\a" stays at the front and the later one shrinks,
        // giving "\\srv\a". Mixed pairs such as "/\" are kept.
        if (i >= 2 && separator && tidy.back() == c) continue;
        tidy += c;
    }
    return tidy;
}

HRESULT FolderTransport::GetFile(const std::u16string& serverPath, const std::u16string& name)
{
    // An empty server path leaves two separators in a row here, which Tidy reduces to one.
    const std::u16string from = Tidy(source_ + u"\\" + serverPath + u"\\" + name);
    const std::u16string to = Tidy(localFolder_ + u"\\" + name);
    // A successful copy may leave the error of an inner step behind: only a
    // failed one is given its last error.
    lastError_ = 0;
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        lastError_ = GetLastError();
        // Without a substitute code, a failed copy that left no error would be returned as S_OK.
        if (lastError_ == 0) lastError_ = ERROR_INVALID_FUNCTION;
    }
    return lastError_ == 0 ? S_OK : HRESULT_FROM_WIN32(lastError_);
}
