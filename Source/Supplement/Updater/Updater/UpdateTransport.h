// Transports fetch single files of an update into the local temporary
// folder: the folder transport copies from a local or network folder, the
// internet transport (InternetTransport.h) downloads by HTTP or FTP. Both
// answer HRESULTs and keep the platform's last error of their latest
// operation; neither retries anything.
#pragma once

#include <functional>
#include <string>

#include "Platform/Windows.h"

class UpdateTransport {
public:
    enum Kind : LONG { kindFolder = 1, kindInternet = 5 };

    explicit UpdateTransport(Kind kind) : kind_(kind) {}
    virtual ~UpdateTransport() = default;
    UpdateTransport(const UpdateTransport&) = delete;
    UpdateTransport& operator=(const UpdateTransport&) = delete;

    void SetParameters(const std::u16string& source, const std::u16string& proxyName, const std::u16string& proxyUser,
                       const std::u16string& proxyPassword, const std::u16string& unused1,
                       const std::u16string& unused2, const std::u16string& localFolder, DWORD optionFlags,
                       const std::u16string& userAgent);
    // Asked while a transfer runs: true ends it with UPD_W_STOPPED.
    void SetStopCheck(std::function<bool()> stopRequested) { stopRequested_ = std::move(stopRequested); }

    virtual HRESULT Connect() = 0;
    virtual HRESULT Disconnect() = 0;
    // Fetches file `name` of the server folder `serverPath` into the local
    // folder under the same name.
    virtual HRESULT GetFile(const std::u16string& serverPath, const std::u16string& name) = 0;

    Kind kind() const { return kind_; }
    DWORD LastError() const { return lastError_; }

    // Removes the second of two consecutive slashes, and of two consecutive
    // backslashes, from the second character on: a leading pair (a network
    // path) stays.
    static std::u16string Tidy(const std::u16string& path);

protected:
    bool StopRequested() const { return stopRequested_ && stopRequested_(); }

    Kind kind_;
    std::u16string source_;
    std::u16string proxyName_;
    std::u16string proxyUser_;
    std::u16string proxyPassword_;
    std::u16string unused1_;
    std::u16string unused2_;
    std::u16string localFolder_;
    std::u16string userAgent_;
    DWORD optionFlags_ = 0;
    DWORD lastError_ = 0;
    std::function<bool()> stopRequested_;
};

class FolderTransport : public UpdateTransport {
public:
    FolderTransport() : UpdateTransport(kindFolder) {}
    HRESULT Connect() override { return S_OK; }
    HRESULT Disconnect() override { return S_OK; }
    // Copies <source>\P\N to <local folder>\N, overwriting.
    HRESULT GetFile(const std::u16string& serverPath, const std::u16string& name) override;
};
