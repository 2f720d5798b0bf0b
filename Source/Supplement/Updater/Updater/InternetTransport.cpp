/*
 * Fetches update files by HTTP or FTP through one libcurl handle. Connect cracks the source URL,
 * keeps its parts and sets the options that stay on the handle between requests; GetFile then
 * chooses the route by the scheme Connect left. Both routes give Perform a fresh Transfer, whose
 * callbacks store the body, count its bytes and poll for a stop. SetProxy has to come before
 * Connect, which reads the proxy's address, while the credentials are read only after a 407.
 */
#include "InternetTransport.h"

#include <curl/curl.h>

#include <mutex>

#include "Common/Codes/ResultCodes.h"

namespace {

// The connection may wait this long; a transfer that moves less than a byte
// a second for this long is given up, as the platform's own time-outs did.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStalledSeconds = 60;
constexpr long kMaxRedirects = 5;

void InitialiseLibrary()
{
    // The global set-up must run before the first handle is made, and once for the process however
    // many transports connect.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* Handle(void* session) { return static_cast<CURL*>(session); }

// Characters that stand in a URL path as they are; every other byte of the
// UTF-8 text is escaped.
bool KeepsInPath(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    // The percent sign, question mark and hash are absent, so a name holding one cannot start an
    // escape, a query or a fragment.
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
        return true;
    default:
        return false;
    }
}

std::string EscapePath(const std::u16string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string escaped;
    // The unsigned type keeps bytes from 0x80 up positive, as the digit table's index needs. A
    // space (0x20) becomes %20, and é, two bytes in UTF-8, becomes %C3%A9.
    for (unsigned char c : platform::Narrow(path)) {
        if (KeepsInPath(c)) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += digits[c >> 4];
            escaped += digits[c & 15];
        }
    }
    return escaped;
}

// Backslashes after the first character become slashes: server folders may
// be written either way.
std::u16string Slashes(std::u16string path)
{
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == u'\\') path[i] = u'/';
    }
    return path;
}

// An object name relative to the server's root (or, for FTP, to the folder
// of the login): leading slashes go.
std::u16string Relative(std::u16string path)
{
    // UrlOf puts its own slash after the port. In an FTP URL a second one would mean the server's
    // root instead of the login folder, so "//a/b" is cut to "a/b".
    size_t start = 0;
    while (start < path.size() && (path[start] == u'/' || path[start] == u'\\')) ++start;
    return path.substr(start);
}

// A part of a cracked URL, bounded as the cracking's buffers were.
bool UrlPart(CURLU* url, CURLUPart part, unsigned flags, std::string& out)
{
    char* text = nullptr;
    const CURLUcode code = curl_url_get(url, part, &text, flags);
    if (code == CURLUE_NO_USER || code == CURLUE_NO_PASSWORD || code == CURLUE_NO_QUERY ||
        code == CURLUE_NO_FRAGMENT || code == CURLUE_NO_HOST) {
        // An absent part counts as success and reads as empty; Connect itself decides whether an
        // empty host is acceptable.
        out.clear();
        return true;
    }
    if (code != CURLUE_OK || !text) return false;
    out = text;
    // libcurl allocated this text, so it goes back through curl_free, once copied.
    curl_free(text);
    return out.size() <= InternetTransport::kMaxUrlPart;
}

}  // namespace

// The local file and what became of one request.
struct InternetTransport::Transfer {
    std::u16string localPath;
    HANDLE file = INVALID_HANDLE_VALUE;
    const InternetTransport* transport = nullptr;
    CURL* session = nullptr;
    // A 407 that will be answered with the proxy's credentials: its page is
    // not stored.
    bool discardProxyChallenge = false;
    unsigned long long total = 0;
    // libcurl reports a refused body and a failed file write with the same write error; this flag
    // lets TransferFailure tell the first apart.
    bool overLimit = false;
    bool fileFailed = false;
    bool stopped = false;

    ~Transfer() { Close(); }
    void Close()
    {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    // The local file, made anew (an existing one replaced), shared for reading.
    bool OpenFile()
    {
        // Called for each piece of the body, so an open file must be kept: creating it again would
        // cut off what is already written. As creation waits for the first piece, a request that
        // fails earlier leaves an existing file as it was.
        if (file != INVALID_HANDLE_VALUE) return true;
        file = CreateFileW(localPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        fileFailed = file == INVALID_HANDLE_VALUE;
        return !fileFailed;
    }
    bool Write(const char* data, size_t size)
    {
        while (size > 0) {
            DWORD written = 0;
            // WriteFile may take less than asked, hence the loop; a write of zero bytes counts as
            // failure, or the loop would not end.
            if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return false;
            data += written;
            size -= written;
        }
        return true;
    }

    // Called by libcurl for each piece of the body. Returning anything but the piece's length
    // makes libcurl end the transfer with a write error.
    static size_t OnBody(char* data, size_t size, size_t count, void* context)
    {
        auto* self = static_cast<Transfer*>(context);
        const size_t length = size * count;
        if (self->discardProxyChallenge) {
            long status = 0;
            curl_easy_getinfo(self->session, CURLINFO_RESPONSE_CODE, &status);
            // Claiming the piece as consumed lets the request finish normally, so GetHttp can read
            // the 407 and repeat it.
            if (status == 407) return length;
        }
        self->total += length;
        // Tested before storing: a body of exactly 10000000 bytes passes, and the piece that
        // brings the total to 10000001 is not written.
        if (self->total > kMaxBodyBytes) {
            self->overLimit = true;
            return 0;
        }
        if (!self->OpenFile() || !self->Write(data, length)) {
            self->fileFailed = true;
            return 0;
        }
        return length;
    }
    // libcurl calls this during the transfer and also while it waits, so a stop takes effect even
    // when no data arrives. A nonzero result aborts the request.
    static int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<Transfer*>(context);
        self->stopped = self->transport->StopRequested();
        return self->stopped ? 1 : 0;
    }
};

InternetTransport::InternetTransport() : UpdateTransport(kindInternet) {}

InternetTransport::~InternetTransport() { Disconnect(); }

void InternetTransport::SetProxy(const std::u16string& host, DWORD port, const std::u16string& user,
                                 const std::u16string& password)
{
    // Only remembers the values: the proxy is used when kUseProxy is set as well, and a session
    // already open keeps its old setting.
    proxyEnabled_ = true;
    proxyHost_ = host;
    proxyPort_ = port;
    proxyAuthUser_ = user;
    proxyAuthPassword_ = password;
}

std::string InternetTransport::UrlOf(const std::u16string& object) const
{
    // The object must come without a leading slash. It is escaped here and nowhere earlier, so a
    // decoded "a b.xml" goes out as "a%20b.xml" and is not escaped twice.
    std::string url = schemeText_ + "://" + host_ + ":" + std::to_string(port_) + "/";
    return url + EscapePath(object);
}

HRESULT InternetTransport::Connect()
{
    // Releases the handle of an earlier Connect, which would otherwise leak, and resets the scheme
    // so that a failure below leaves nothing usable.
    Disconnect();
    InitialiseLibrary();
    // 1. The source URL, any scheme, its escapes decoded.
    CURLU* url = curl_url();
    if (!url) return UPD_E_CONNECT;
    std::string scheme, host, port, path;
    const std::string source = platform::Narrow(source_);
    // The chain stops at the first part that fails. The non-support flag lets the parser accept
    // schemes libcurl does not handle, and the default-port flag supplies 80 for http or 21 for
    // ftp when the URL names no port.
    const bool cracked = source.size() <= 2048 &&
                         curl_url_set(url, CURLUPART_URL, source.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                         UrlPart(url, CURLUPART_SCHEME, 0, scheme) && UrlPart(url, CURLUPART_HOST, 0, host) &&
                         UrlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT, port) &&
                         UrlPart(url, CURLUPART_PATH, CURLU_URLDECODE, path);
    // Freed before the result is looked at, so success and failure both release it.
    curl_url_cleanup(url);
    if (!cracked) return UPD_E_CONNECT;
    // A missing host is an error only for the two schemes served here; another scheme goes on to
    // be answered with UPD_E_SCHEME.
    const bool known = scheme == "http" || scheme == "ftp";
    if (known && host.empty()) return UPD_E_CONNECT;

    // 2. The session: a named proxy only when the proxy flag is set; no proxy
    // from the environment either way.
    CURL* session = curl_easy_init();
    if (!session) return UPD_E_CONNECT;
    // Stored at once so that Disconnect can release the handle from each exit below.
    session_ = session;
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(session, CURLOPT_NOSIGNAL, 1L);
    // libcurl copies string options, so the temporary may die at the end of the statement.
    curl_easy_setopt(session, CURLOPT_USERAGENT, platform::Narrow(userAgent_).c_str());
    curl_easy_setopt(session, CURLOPT_PROTOCOLS_STR, "http,ftp");
    curl_easy_setopt(session, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(session, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(session, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
    curl_easy_setopt(session, CURLOPT_NOPROXY, "");
    if ((optionFlags_ & kUseProxy) != 0 && proxyEnabled_) {
        // Host "p" and port 3128 give "p:3128"; without a scheme in front, libcurl takes it for an
        // HTTP proxy.
        const std::string proxy = platform::Narrow(proxyHost_) + ":" + std::to_string(proxyPort_);
        curl_easy_setopt(session, CURLOPT_PROXY, proxy.c_str());
    } else {
        curl_easy_setopt(session, CURLOPT_PROXY, "");
    }

    // 3. What later requests need of the URL.
    schemeText_ = scheme;
    host_ = host;
    path_ = platform::Widen(path);
    port_ = static_cast<unsigned short>(std::strtoul(port.c_str(), nullptr, 10));
    if (scheme == "ftp") {
        // 4. Anonymous login, the user agent as password; passive only when
        // asked; then the URL's folder.
        scheme_ = schemeFtp;
        curl_easy_setopt(session, CURLOPT_USERNAME, "anonymous");
        curl_easy_setopt(session, CURLOPT_PASSWORD, platform::Narrow(userAgent_).c_str());
        // A null value leaves libcurl in passive mode; "-" asks for active mode with the address
        // libcurl picks by default.
        curl_easy_setopt(session, CURLOPT_FTPPORT, (optionFlags_ & kPassiveFtp) != 0 ? nullptr : "-");
        Transfer transfer;
        // With no body wanted, the request only logs in and enters the folder. The slash added to
        // the path makes libcurl treat all of it as folders, not its last part as a file.
        curl_easy_setopt(session, CURLOPT_NOBODY, 1L);
        const int code = Perform(UrlOf(Relative(Slashes(Tidy(path_ + u"/")))), transfer);
        // The option stays on the handle, and later downloads would arrive without a body if it
        // were left on.
        curl_easy_setopt(session, CURLOPT_NOBODY, 0L);
        if (code != CURLE_OK) {
            Disconnect();
            return UPD_E_CONNECT;
        }
        return S_OK;
    }
    if (scheme == "http") {
        // 5. Nothing goes out before the first request.
        scheme_ = schemeHttp;
        curl_easy_setopt(session, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(session, CURLOPT_MAXREDIRS, kMaxRedirects);
        // A redirect to another scheme fails the request, as does a sixth redirect.
        curl_easy_setopt(session, CURLOPT_REDIR_PROTOCOLS_STR, "http");
        return S_OK;
    }
    // 6. HTTPS and every other scheme.
    Disconnect();
    return UPD_E_SCHEME;
}

HRESULT InternetTransport::Disconnect()
{
    // May be called repeatedly: a null handle is skipped. The cracked URL parts stay until the
    // next Connect overwrites them.
    if (session_) curl_easy_cleanup(Handle(session_));
    session_ = nullptr;
    scheme_ = schemeNone;
    return S_OK;
}

int InternetTransport::Perform(const std::string& url, Transfer& transfer)
{
    CURL* session = Handle(session_);
    transfer.transport = this;
    transfer.session = session;
    curl_easy_setopt(session, CURLOPT_URL, url.c_str());
    curl_easy_setopt(session, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    // The handle keeps these pointers after the call, while the Transfer lives on the caller's
    // stack, so they are set anew for every request.
    curl_easy_setopt(session, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress function only when this is off; without it a stop would go
    // unnoticed.
    curl_easy_setopt(session, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(session, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(session, CURLOPT_XFERINFODATA, &transfer);
    return curl_easy_perform(session);
}

HRESULT InternetTransport::TransferFailure(int code, const Transfer& transfer) const
{
    // A stop is tested first, so it is reported as such whatever else went wrong; a failed write
    // to the local file ends as UPD_E_CONNECT.
    if (transfer.stopped || code == CURLE_ABORTED_BY_CALLBACK) return UPD_W_STOPPED;
    if (transfer.overLimit) return E_FAIL;
    return UPD_E_CONNECT;
}

HRESULT InternetTransport::GetFile(const std::u16string& serverPath, const std::u16string& name)
{
    lastError_ = 0;
    switch (scheme_) {
    case schemeHttp: return GetHttp(serverPath, name);
    case schemeFtp: return GetFtp(serverPath, name);
    // After Disconnect or a failed Connect there is no session, which gives UPD_E_ARG.
    default: return session_ ? UPD_E_SCHEME : UPD_E_ARG;
    }
}

HRESULT InternetTransport::GetHttp(const std::u16string& serverPath, const std::u16string& name)
{
    if (!session_) return UPD_E_ARG;
    CURL* session = Handle(session_);
    const std::string url = UrlOf(Relative(Slashes(Tidy(path_ + u"/" + serverPath + u"/" + name))));

    Transfer transfer;
    transfer.localPath = Tidy(localFolder_ + u"\\" + name);
    const bool answerProxy = (optionFlags_ & kUseProxy) != 0 && proxyEnabled_;
    // The first 407 page is dropped only if a second attempt will follow; without a proxy in use
    // it is stored like any other page.
    transfer.discardProxyChallenge = answerProxy;
    curl_easy_setopt(session, CURLOPT_HTTPGET, 1L);
    // The first attempt goes out without credentials, so they are sent only to a proxy that asks.
    curl_easy_setopt(session, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(session, CURLOPT_PROXYPASSWORD, nullptr);
    int code = Perform(url, transfer);
    if (code != CURLE_OK) return TransferFailure(code, transfer);
    long status = 0;
    if (curl_easy_getinfo(session, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return UPD_E_CONNECT;
    if (status == 407 && answerProxy) {
        // Once more with the proxy's credentials, in a scheme the proxy
        // offered; a second 407 is stored like any other page.
        long offered = 0;
        curl_easy_getinfo(session, CURLINFO_PROXYAUTH_AVAIL, &offered);
        // The value is a bit mask of the schemes the proxy named, from which libcurl chooses;
        // Basic is the fallback when it reports none.
        curl_easy_setopt(session, CURLOPT_PROXYAUTH, offered != 0 ? offered : static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(session, CURLOPT_PROXYUSERNAME, platform::Narrow(proxyAuthUser_).c_str());
        curl_easy_setopt(session, CURLOPT_PROXYPASSWORD, platform::Narrow(proxyAuthPassword_).c_str());
        // Must be cleared before the repeat, or a second 407 page would be discarded too.
        transfer.discardProxyChallenge = false;
        transfer.total = 0;
        code = Perform(url, transfer);
        curl_easy_setopt(session, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(session, CURLOPT_PROXYPASSWORD, nullptr);
        if (code != CURLE_OK) return TransferFailure(code, transfer);
    }
    // Any status is accepted: the body is what the signature check judges.
    if (!transfer.OpenFile()) return UPD_E_CONNECT;
    return S_OK;
}

HRESULT InternetTransport::GetFtp(const std::u16string& serverPath, const std::u16string& name)
{
    if (!session_) return UPD_E_ARG;
    const std::u16string remote = Slashes(Tidy(serverPath + u"/" + name));
    // Slashes runs again because it skips the first character: a backslash that led the server
    // path is now inside the joined path and gets converted.
    const std::string url = UrlOf(Relative(Slashes(Tidy(path_ + u"/" + remote))));
    Transfer transfer;
    transfer.localPath = Tidy(localFolder_ + u"\\" + name);
    const int code = Perform(url, transfer);
    if (code != CURLE_OK) return TransferFailure(code, transfer);
    // As in GetHttp, an empty remote file still produces a local one.
    if (!transfer.OpenFile()) return UPD_E_CONNECT;
    return S_OK;
}
