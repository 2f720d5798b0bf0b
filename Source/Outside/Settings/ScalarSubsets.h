// The subset objects whose values are plain fields: 100 (FTP rules), 101
// (HTTP rules), 103 (object store), 104 (scanner), 106 (schedule) and 107
// (updater). Getters read the object's own copy; setters change it (and, in
// a write object, are kept for commit). Values are stored as given: the
// readers validate them.
#pragma once

#include "Interfaces/Settings.h"
#include "Outside/Settings/ComValues.h"
#include "Outside/Settings/SubsetObject.h"
#include "Platform/Com/Com.h"

namespace settings {

// The COM side that every subset class shares.
template <class T>
class SubsetCom : public CComObjectRootEx<CComMultiThreadModel>, public SubsetObject {
public:
    // ATL calls this once the last reference is gone and before the destructor, while the object
    // is still complete. The cast to T is needed because GetUnknown comes from the COM map of the
    // derived class, not from this base.
    void FinalRelease() { subsets::Remove(static_cast<T*>(this)->GetUnknown()); }
};

// These four macros each form the rest of a method body, including its return, so nothing may
// follow them. The expression is evaluated inside the lambda and has to reach the settings through
// the name d. This one tests the output pointer before Read is called.
#define SUBSET_GET(out, expr)                                                   \
    if (!(out)) return E_POINTER;                                               \
    return Read([&](const SettingsData& d) { *(out) = (expr); return S_OK; })
// Has no null test of its own; the output pointer goes on to TextOut together with the text.
#define SUBSET_GET_TEXT(out, expr) \
    return Read([&](const SettingsData& d) { return TextOut((expr), (out)); })
// The value lands in the lambda's capture list, so it must be the name of a variable; a cast or a
// member access would not compile there. It is captured by copy, which lets the change run again
// at commit.
#define SUBSET_SET(target, value) \
    return Apply([value](SettingsData& d) { (target) = value; return S_OK; })
// Copies the BSTR's text into value_ and captures that, since the BSTR belongs to the caller and
// may be gone by commit. A text that can't be converted returns E_INVALIDARG and changes nothing.
#define SUBSET_SET_TEXT(target, text)                                  \
    std::u16string value_;                                             \
    if (!TextIn((text), value_)) return E_INVALIDARG;                  \
    return Apply([value_](SettingsData& d) { (target) = value_; return S_OK; })

// The smallest of the subset classes, and the pattern for the others: a COM map with one
// interface, and accessors whose bodies are the macros above.
class CFtpRulesSubset : public SubsetCom<CFtpRulesSubset>, public IRulvaneProperty {
public:
    BEGIN_COM_MAP(CFtpRulesSubset)
    COM_INTERFACE_ENTRY(IRulvaneProperty)
    END_COM_MAP()

    HRESULT getFTPTreshold(LONG* kilobytes) override { SUBSET_GET(kilobytes, d.ftpRules.ftpThreshold); }
    // The macro names its target through d, so the assignment reaches whichever copy Apply passes
    // in.
    HRESULT setFTPTreshold(LONG kilobytes) override { SUBSET_SET(d.ftpRules.ftpThreshold, kilobytes); }
};

// Numbers go through the plain macros and the two pages through the text ones; using SUBSET_SET
// for a page would capture the caller's BSTR pointer instead of its text.
class CHttpRulesSubset : public SubsetCom<CHttpRulesSubset>, public IRulvanePropertyEx {
public:
    BEGIN_COM_MAP(CHttpRulesSubset)
    COM_INTERFACE_ENTRY(IRulvanePropertyEx)
    END_COM_MAP()

    HRESULT getTrickleDelay(LONG* seconds) override { SUBSET_GET(seconds, d.httpRules.trickleDelay); }
    HRESULT setTrickleDelay(LONG seconds) override { SUBSET_SET(d.httpRules.trickleDelay, seconds); }
    HRESULT getKeepAliveInterval(LONG* seconds) override { SUBSET_GET(seconds, d.httpRules.keepAliveInterval); }
    HRESULT setKeepAliveInterval(LONG seconds) override { SUBSET_SET(d.httpRules.keepAliveInterval, seconds); }
    HRESULT getHoldBackPercent(LONG* percent) override { SUBSET_GET(percent, d.httpRules.holdBackPercent); }
    // No range is enforced here: 150 would be passed to Apply just as 50 is.
    HRESULT setHoldBackPercent(LONG percent) override { SUBSET_SET(d.httpRules.holdBackPercent, percent); }
    HRESULT getErrorPage(BSTR* page) override { SUBSET_GET_TEXT(page, d.httpRules.errorPage); }
    HRESULT setErrorPage(BSTR page) override { SUBSET_SET_TEXT(d.httpRules.errorPage, page); }
    HRESULT getInfectedPage(BSTR* page) override { SUBSET_GET_TEXT(page, d.httpRules.infectedPage); }
    HRESULT setInfectedPage(BSTR page) override { SUBSET_SET_TEXT(d.httpRules.infectedPage, page); }
};

// Holds one text, the folder; this class neither creates it nor checks that it exists.
class CStoreSubset : public SubsetCom<CStoreSubset>, public IObjectStoreCfg {
public:
    BEGIN_COM_MAP(CStoreSubset)
    COM_INTERFACE_ENTRY(IObjectStoreCfg)
    END_COM_MAP()

    HRESULT getStoreFolder(BSTR* folder) override { SUBSET_GET_TEXT(folder, d.store.storeFolder); }
    HRESULT setStoreFolder(BSTR folder) override { SUBSET_SET_TEXT(d.store.storeFolder, folder); }
};

// Its numbers are ULONG, unlike the LONG values of the rules subsets, so a negative number from a
// caller would arrive as a very large one.
class CScannerSubset : public SubsetCom<CScannerSubset>, public IScanMgrCfg {
public:
    BEGIN_COM_MAP(CScannerSubset)
    COM_INTERFACE_ENTRY(IScanMgrCfg)
    END_COM_MAP()

    HRESULT getBasesFolder(BSTR* folder) override { SUBSET_GET_TEXT(folder, d.scanner.basesFolder); }
    HRESULT setBasesFolder(BSTR folder) override { SUBSET_SET_TEXT(d.scanner.basesFolder, folder); }
    HRESULT getTempFolder(BSTR* folder) override { SUBSET_GET_TEXT(folder, d.scanner.tempFolder); }
    HRESULT setTempFolder(BSTR folder) override { SUBSET_SET_TEXT(d.scanner.tempFolder, folder); }
    HRESULT getQueueSize(ULONG* size) override { SUBSET_GET(size, d.scanner.queueSize); }
    HRESULT setQueueSize(ULONG size) override { SUBSET_SET(d.scanner.queueSize, size); }
    HRESULT getThreadCount(ULONG* count) override { SUBSET_GET(count, d.scanner.threadCount); }
    HRESULT setThreadCount(ULONG count) override { SUBSET_SET(d.scanner.threadCount, count); }
    HRESULT getScanOptions(ULONG* options) override { SUBSET_GET(options, d.scanner.scanOptions); }
    HRESULT setScanOptions(ULONG options) override { SUBSET_SET(d.scanner.scanOptions, options); }
};

// Handles the schedule as one list. There is no call for a single item, so editing one means
// reading the list, changing it and setting it whole.
class CScheduleSubset : public SubsetCom<CScheduleSubset>, public IScheduleCfg {
public:
    BEGIN_COM_MAP(CScheduleSubset)
    COM_INTERFACE_ENTRY(IScheduleCfg)
    END_COM_MAP()

    // A schedule longer than this is refused.
    static constexpr LONG kMaxItems = 4096;

    HRESULT getSchedule(LONG* count, ScheduleItemT** items) override;
    // Two objects that both set the schedule don't merge their items: the list applied later
    // replaces the earlier one.
    HRESULT setSchedule(LONG count, ScheduleItemT* items) override;
};

// Mixes three kinds of value: the source, an enum outside and a number inside; the texts, through
// the text macros; and the proxy, a record with five strings that is too large for the macros and
// is written out in the .cpp file.
class CUpdaterSubset : public SubsetCom<CUpdaterSubset>, public IUpdaterCfg {
public:
    BEGIN_COM_MAP(CUpdaterSubset)
    COM_INTERFACE_ENTRY(IUpdaterCfg)
    END_COM_MAP()

    HRESULT getSource(UpdateSourceT* source) override { SUBSET_GET(source, static_cast<UpdateSourceT>(d.updater.source)); }
    HRESULT setSource(UpdateSourceT source) override
    {
        // Converts the enum to the LONG form in which it is kept, and gives SUBSET_SET the plain
        // variable its capture needs. getSource casts the number back.
        const LONG value = source;
        SUBSET_SET(d.updater.source, value);
    }
    HRESULT getServerUrl(BSTR* url) override { SUBSET_GET_TEXT(url, d.updater.serverUrl); }
    HRESULT setServerUrl(BSTR url) override { SUBSET_SET_TEXT(d.updater.serverUrl, url); }
    HRESULT getUpdateFolder(BSTR* folder) override { SUBSET_GET_TEXT(folder, d.updater.updateFolder); }
    HRESULT setUpdateFolder(BSTR folder) override { SUBSET_SET_TEXT(d.updater.updateFolder, folder); }
    // On success the record holds five BSTRs that are the caller's to free, the two passwords
    // among them.
    HRESULT getProxy(UpdaterProxyT* proxy) override;
    // Sets the proxy fields together, not one by one like the other updater values.
    HRESULT setProxy(UpdaterProxyT proxy) override;
    HRESULT getTempFolder(BSTR* folder) override { SUBSET_GET_TEXT(folder, d.updater.tempFolder); }
    HRESULT setTempFolder(BSTR folder) override { SUBSET_SET_TEXT(d.updater.tempFolder, folder); }
    HRESULT getBackupFolder(BSTR* folder) override { SUBSET_GET_TEXT(folder, d.updater.backupFolder); }
    HRESULT setBackupFolder(BSTR folder) override { SUBSET_SET_TEXT(d.updater.backupFolder, folder); }
    HRESULT getIndexFileName(BSTR* name) override { SUBSET_GET_TEXT(name, d.updater.indexFileName); }
    HRESULT setIndexFileName(BSTR name) override { SUBSET_SET_TEXT(d.updater.indexFileName, name); }
    HRESULT getLogPath(BSTR* path) override { SUBSET_GET_TEXT(path, d.updater.logPath); }
    // As with the folders above, the path is kept as text and not opened or checked here.
    HRESULT setLogPath(BSTR path) override { SUBSET_SET_TEXT(d.updater.logPath, path); }
};

}  // namespace settings
