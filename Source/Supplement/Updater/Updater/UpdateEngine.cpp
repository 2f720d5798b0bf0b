#include "UpdateEngine.h"

#include <algorithm>

#include "Common/Codes/ResultCodes.h"
#include "InternetTransport.h"
#include "UpdateFolderOps.h"
#include "UpdaterTrace.h"

namespace {

// A number read from the characters [first, first + count) of `text` (one
// based): blanks skipped, then digits up to the first other character.
uint16_t DateField(const std::u16string& text, size_t first, size_t count)
{
    size_t i = first - 1;
    const size_t end = std::min(text.size(), first - 1 + count);
    while (i < end && text[i] == u' ') ++i;
    uint32_t value = 0;
    for (; i < end && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
    return static_cast<uint16_t>(value);
}

// The file list failed to read whole: a list cut short must not decide
// which installed files go.
HRESULT ReadWhole(HRESULT hr) { return hr == S_FALSE ? UPD_E_XML : hr; }

// Names that join the folders of the update: plain names and server folders
// below the source, or the entry is refused.
HRESULT CheckEntry(const CTraceLocation& location, const UpdateFileEntry& entry)
{
    if (!UpdateFolderOps::IsPlainName(entry.fileName))
        return UpdaterError(location, UPD_E_FILENAME, entry.fileName);
    if (!UpdateFolderOps::IsRelativeServerPath(entry.relativeSrvPath))
        return UpdaterError(location, UPD_E_FILENAME, entry.relativeSrvPath);
    return S_OK;
}

bool Contains(const std::vector<std::u16string>& names, const std::u16string& name)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const std::u16string& kept) { return UpdateFolderOps::SameNameNoCase(kept, name); });
}

}  // namespace

bool UpdateEngine::IsLaterDate(const std::u16string& date, const std::u16string& installed)
{
    if (installed.empty()) return true;
    // Year, month, day, hour, minute, in that order of weight.
    static constexpr size_t kFields[5][2] = {{5, 6}, {3, 2}, {1, 2}, {11, 2}, {13, 2}};
    for (const auto& field : kFields) {
        const uint16_t a = DateField(date, field[0], field[1]);
        const uint16_t b = DateField(installed, field[0], field[1]);
        if (a != b) return a > b;
    }
    return false;
}

std::u16string UpdateEngine::Path(const std::u16string& folder, const std::u16string& name) const
{
    return UpdateFolderOps::Join(folder, name);
}

HRESULT UpdateEngine::Init(const Settings& s)
{
    if (!s.basesFolder || !s.backupFolder || !s.tempFolder || !s.source || !s.proxyName || !s.proxyUser ||
        !s.proxyPassword || !s.indexFileName || !s.checker || !s.userAgent)
        return UPD_E_ARG;
    mode_ = s.mode;
    basesFolder_ = s.basesFolder;
    backupFolder_ = s.backupFolder;
    tempFolder_ = s.tempFolder;
    source_ = s.source;
    proxyName_ = s.proxyName;
    proxyPort_ = s.proxyPort;
    proxyUser_ = s.proxyUser;
    proxyPassword_ = s.proxyPassword;
    indexFileName_ = s.indexFileName;
    checker_ = s.checker;
    userAgent_ = s.userAgent;
    optionFlags_ = s.optionFlags;
    backupMade_ = false;
    state_ = stateInitialised;
    return S_OK;
}

HRESULT UpdateEngine::Stop()
{
    state_ = stateStopRequested;
    return S_OK;
}

HRESULT UpdateEngine::Run()
{
    LONG expected = stateInitialised;
    if (!state_.compare_exchange_strong(expected, stateRunning)) return UPD_E_BUSY;
    if (!checker_) return UPD_E_ARG;
    running_ = true;
    const HRESULT hr = mode_ == modeFolder ? FolderUpdate() : DownloadUpdate();
    running_ = false;
    return hr;
}

HRESULT UpdateEngine::VerifyFolder(const std::u16string& folder, std::vector<std::u16string>* names)
{
    installedDate_.clear();
    std::vector<UpdateFileEntry> index;
    HRESULT hr = ReadWhole(UpdateDescription::ReadIndex(Path(folder, indexFileName_), index));
    if (FAILED(hr)) return hr;
    if (index.empty()) return E_FAIL;
    if (!UpdateFolderOps::IsPlainName(index[0].fileName)) return UPD_E_FILENAME;
    std::vector<UpdateFileEntry> files;
    hr = ReadWhole(UpdateDescription::ReadIndex(Path(folder, index[0].fileName), files));
    if (FAILED(hr)) return hr;
    for (const UpdateFileEntry& entry : files) {
        if (!UpdateFolderOps::IsPlainName(entry.fileName)) return UPD_E_FILENAME;
        hr = checker_->Check(Path(folder, entry.fileName), entry.fileSign);
        if (FAILED(hr)) return hr;
    }
    if (names) {
        names->assign({indexFileName_, index[0].fileName});
        for (const UpdateFileEntry& entry : files) names->push_back(entry.fileName);
    }
    installedDate_ = index[0].fileDate;
    return S_OK;
}

HRESULT UpdateEngine::BackupInstalled()
{
    // Only a verified set is backed up: the backup keeps the last good one.
    if (FAILED(VerifyFolder(basesFolder_))) return S_OK;
    HRESULT hr = UpdateFolderOps::Clear(backupFolder_, false);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::Copy(basesFolder_, backupFolder_);
    if (FAILED(hr)) return hr;
    backupMade_ = true;
    return S_OK;
}

HRESULT UpdateEngine::MakeTransport()
{
    transport_.reset();
    if (mode_ == modeFolder) {
        transport_ = std::make_unique<FolderTransport>();
    } else if (mode_ == 3 || mode_ == 4 || mode_ == modeInternet) {
        auto internet = std::make_unique<InternetTransport>();
        if (mode_ == modeInternet && optionFlags_ != 0)
            internet->SetProxy(proxyName_, proxyPort_, proxyUser_, proxyPassword_);
        transport_ = std::move(internet);
    } else {
        return UpdaterError(TRACE_LOCATION(), UPD_E_TRANSPORT);
    }
    transport_->Disconnect();
    transport_->SetParameters(source_, proxyName_, proxyUser_, proxyPassword_, {}, {}, tempFolder_, optionFlags_,
                              userAgent_);
    transport_->SetStopCheck([this] { return StopRequested(); });
    return S_OK;
}

HRESULT UpdateEngine::DownloadUpdate()
{
    // 1. The folders; the temporary folder starts empty, so that nothing a
    // failed run left there can reach the databases unchecked.
    HRESULT hr = UpdateFolderOps::EnsurePath(basesFolder_);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::EnsurePath(backupFolder_);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::EnsurePath(tempFolder_);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::Clear(tempFolder_, false);
    if (FAILED(hr)) return hr;
    // 2. The installed databases, when they verify, into the backup.
    hr = BackupInstalled();
    if (FAILED(hr)) return hr;
    // 3.
    if (StopRequested()) return UPD_W_STOPPED;

    // 4. Where the index lies on the server.
    std::vector<UpdateSite> sites;
    std::u16string indexName, indexServerPath;
    hr = UpdateDescription::ReadSettings(Path(basesFolder_, std::u16string(UpdateFolderOps::kSettingsFileName)), sites,
                                         indexName, indexServerPath);
    if (FAILED(hr)) return UpdaterError(TRACE_LOCATION(), hr);
    if (!UpdateFolderOps::IsPlainName(indexName) || !UpdateFolderOps::IsRelativeServerPath(indexServerPath) ||
        !UpdateFolderOps::IsPlainName(indexFileName_))
        return UpdaterError(TRACE_LOCATION(), UPD_E_FILENAME, indexName);

    // 5., 6. The transport, connected.
    hr = MakeTransport();
    if (FAILED(hr)) return hr;
    hr = transport_->Connect();
    if (FAILED(hr)) return UpdaterError(TRACE_LOCATION(), hr, source_);
    if (StopRequested()) return UPD_W_STOPPED;

    // 7., 8. The index.
    hr = transport_->GetFile(indexServerPath, indexName);
    if (FAILED(hr)) return UpdaterError(TRACE_LOCATION(), hr, indexName);
    std::vector<UpdateFileEntry> index;
    hr = ReadWhole(UpdateDescription::ReadIndex(Path(tempFolder_, indexFileName_), index));
    if (FAILED(hr)) return UpdaterError(TRACE_LOCATION(), hr, indexFileName_);
    if (index.empty()) return UpdaterError(TRACE_LOCATION(), E_FAIL, indexFileName_);
    for (size_t i = 0; i < index.size() && i < 2; ++i) {
        hr = CheckEntry(TRACE_LOCATION(), index[i]);
        if (FAILED(hr)) return hr;
    }
    // 9. Only a newer update.
    if (!IsLaterDate(index[0].fileDate, installedDate_)) return UpdaterError(TRACE_LOCATION(), UPD_E_INDEXDATE);

    // 10. The file list, and 11. the one further file that the index names.
    transport_->GetFile(index[0].relativeSrvPath, index[0].fileName);
    if (StopRequested()) return UPD_W_STOPPED;
    if (index.size() > 1) {
        transport_->GetFile(index[1].relativeSrvPath, index[1].fileName);
        hr = checker_->Check(Path(tempFolder_, index[1].fileName), index[1].fileSign);
        if (FAILED(hr)) {
            OutputDebugStringW(u"\nCheck Sign error!!!");
            return UpdaterError(TRACE_LOCATION(), hr, index[1].fileName);
        }
    }

    // 12. The file list, read whole.
    std::vector<UpdateFileEntry> files;
    hr = ReadWhole(UpdateDescription::ReadIndex(Path(tempFolder_, index[0].fileName), files));
    if (FAILED(hr)) return UpdaterError(TRACE_LOCATION(), hr, index[0].fileName);
    for (const UpdateFileEntry& entry : files) {
        if (!UpdateFolderOps::IsPlainName(entry.fileName))
            return UpdaterError(TRACE_LOCATION(), UPD_E_FILENAME, entry.fileName);
    }
    if (StopRequested()) return UPD_W_STOPPED;

    // 13. Installed files that still match are kept; the others fetched and
    // checked.
    std::vector<std::u16string> keep;
    for (const UpdateFileEntry& entry : files) {
        if (SUCCEEDED(checker_->Check(Path(basesFolder_, entry.fileName), entry.fileSign))) {
            keep.push_back(entry.fileName);
            continue;
        }
        hr = transport_->GetFile(index[0].relativeSrvPath, entry.fileName);
        if (FAILED(hr)) return UpdaterError(TRACE_LOCATION(), hr, entry.fileName);
        if (StopRequested()) return UPD_W_STOPPED;
        if (FAILED(checker_->Check(Path(tempFolder_, entry.fileName), entry.fileSign)))
            return UpdaterError(TRACE_LOCATION(), UPD_E_SIGNATURE, entry.fileName);
    }

    // 14. Database files that the update does not keep go (never the
    // settings file), 15. the new ones come in, 16. the temporary folder is
    // emptied.
    std::vector<std::u16string> installed;
    hr = UpdateFolderOps::ListDatabaseFiles(basesFolder_, installed);
    if (FAILED(hr)) return hr;
    for (const std::u16string& name : installed) {
        if (Contains(keep, name) || UpdateFolderOps::IsSettingsFile(name)) continue;
        const std::u16string path = Path(basesFolder_, name);
        if (!DeleteFileW(path.c_str())) return UpdaterSystemError(TRACE_LOCATION(), GetLastError(), path);
    }
    hr = UpdateFolderOps::Copy(tempFolder_, basesFolder_);
    if (FAILED(hr)) return hr;
    return UpdateFolderOps::Clear(tempFolder_, false);
}

HRESULT UpdateEngine::FolderUpdate()
{
    // 1. The folders, the temporary one emptied.
    if (!checker_) return UPD_E_ARG;
    HRESULT hr = UpdateFolderOps::EnsurePath(basesFolder_);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::EnsurePath(backupFolder_);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::EnsurePath(tempFolder_);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::Clear(tempFolder_, false);
    if (FAILED(hr)) return hr;
    // 2.
    hr = BackupInstalled();
    if (FAILED(hr)) return hr;
    // 3. The source's databases into the temporary folder; 4. they must verify.
    hr = UpdateFolderOps::Copy(source_, tempFolder_);
    if (FAILED(hr)) return UpdaterError(TRACE_LOCATION(), hr, source_);
    std::vector<std::u16string> checked;
    hr = VerifyFolder(tempFolder_, &checked);
    if (FAILED(hr)) {
        UpdaterError(TRACE_LOCATION(), hr, source_);
        return E_FAIL;
    }
    // 5. The databases folder gets the verified set: the index, the file
    // list and the files it lists; nothing the file list leaves out.
    hr = UpdateFolderOps::Clear(basesFolder_, true);
    if (FAILED(hr)) return hr;
    return UpdateFolderOps::CopyNamed(tempFolder_, checked, basesFolder_);
}

HRESULT UpdateEngine::Rollback()
{
    if (running_ || !backupMade_) return E_FAIL;
    LONG expected = stateRunning;
    if (!state_.compare_exchange_strong(expected, stateRollingBack)) {
        expected = stateStopRequested;
        if (!state_.compare_exchange_strong(expected, stateRollingBack)) return E_FAIL;
    }
    HRESULT hr = UpdateFolderOps::Clear(tempFolder_, false);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::Copy(basesFolder_, tempFolder_);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::Clear(basesFolder_, true);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::Copy(backupFolder_, basesFolder_);
    if (SUCCEEDED(hr)) hr = UpdateFolderOps::Clear(tempFolder_, false);
    state_ = stateRunning;
    if (FAILED(hr)) UpdaterError(TRACE_LOCATION(), hr, basesFolder_);
    return hr;
}
