// The internet transport: downloads single files of an update by HTTP or
// FTP over libcurl, directly or through an HTTP proxy, into the local
// temporary folder. Other schemes, HTTPS among them, are refused.
#pragma once

#include <string>

#include "UpdateTransport.h"

class InternetTransport : public UpdateTransport {
public:
    // Option flags that the transport acts on.
    static constexpr DWORD kUseProxy = 0x1;
    static constexpr DWORD kPassiveFtp = 0x8;
    // A body that grows past this many bytes is refused.
    static constexpr unsigned long long kMaxBodyBytes = 10000000;
    // Bounds of the cracked parts of the source URL, as their buffers were.
    static constexpr size_t kMaxUrlPart = 1023;

    InternetTransport();
    ~InternetTransport() override;

    // The proxy to use when the proxy flag is set: host, port and the
    // credentials answered to a 407.
    void SetProxy(const std::u16string& host, DWORD port, const std::u16string& user, const std::u16string& password);

    // Cracks the source URL and opens the session. FTP: logs in anonymously
    // and changes to the URL's folder. HTTP: nothing goes out yet.
    // UPD_E_CONNECT, or UPD_E_SCHEME for a scheme that is neither.
    HRESULT Connect() override;
    HRESULT Disconnect() override;
    HRESULT GetFile(const std::u16string& serverPath, const std::u16string& name) override;

private:
    enum Scheme { schemeNone, schemeHttp, schemeFtp };
    struct Transfer;

    HRESULT GetHttp(const std::u16string& serverPath, const std::u16string& name);
    HRESULT GetFtp(const std::u16string& serverPath, const std::u16string& name);
    // One request for `url` whose body goes to the local file `name`;
    // CURLE_OK or libcurl's code, with the transfer's state in `transfer`.
    int Perform(const std::string& url, Transfer& transfer);
    HRESULT TransferFailure(int code, const Transfer& transfer) const;
    std::string UrlOf(const std::u16string& object) const;

    void* session_ = nullptr;  // the libcurl handle
    Scheme scheme_ = schemeNone;
    std::string schemeText_;
    std::string host_;
    std::u16string path_;  // decoded
    unsigned short port_ = 0;
    bool proxyEnabled_ = false;
    std::u16string proxyHost_;
    DWORD proxyPort_ = 0;
    std::u16string proxyAuthUser_;
    std::u16string proxyAuthPassword_;
};
