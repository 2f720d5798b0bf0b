// CUpdaterMgr: one update of the anti-virus databases. It reads the
// updater's settings and the databases folder from the configuration server,
// prepares the folders and the transport, lets its engine fetch, check and
// install the new files, and, when the source is the automatic server,
// tries the update sites of "updcfg.xml" one after another.
#pragma once

#include <atomic>

#include "Common/CritSection.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Updater.h"
#include "Platform/Windows.h"
#include "UpdateEngine.h"

class CUpdaterMgr : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<CUpdaterMgr, &CLSID_UpdaterMgr>,
                    public IUpdaterMgr {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    BEGIN_COM_MAP(CUpdaterMgr)
    COM_INTERFACE_ENTRY(IUpdaterMgr)
    END_COM_MAP()

    // The user agent's form; the number is the updater's own release.
    static constexpr const char* kUserAgentFormat = "Updater4Ubra-0.1-UBRA-%d";
    static constexpr int kUserAgentNumber = 1;
    // Folder and address texts after the expansion of their variables.
    static constexpr DWORD kExpandedChars = 1023;

    CUpdaterMgr();
    ~CUpdaterMgr();

    HRESULT doUpdate() override;
    // Asks the running update to end; it also ends the tries over the update
    // sites. A request made before doUpdate begins holds for that run.
    HRESULT stopUpdate() override;
    HRESULT rollbackBases() override;
    HRESULT init(IUnknown* unkCfg, IUnknown* unkSignChecker) override;

    UpdateEngine& Engine() { return m_engine; }

private:
    // What doUpdate reads of the settings, expanded.
    struct RunSettings {
        UpdateSourceT source = sourceUnknown;
        std::u16string serverUrl;
        std::u16string updateFolder;
        std::u16string basesFolder;
        std::u16string tempFolder;
        std::u16string backupFolder;
        std::u16string indexFileName;
        std::u16string proxyName;
        DWORD proxyPort = 0;
        std::u16string proxyUser;
        std::u16string proxyPassword;
        DWORD optionFlags = 0;
    };

    HRESULT RunOnce();
    HRESULT ReadSettings(RunSettings& settings);
    HRESULT InitEngine(const RunSettings& settings, LONG mode, const std::u16string& source);
    HRESULT TrySites(const RunSettings& settings);
    bool Stopped() const { return m_stopRequested.load(); }

    CCritSection m_lock;
    CComPtr<IUnknown> m_unkCfg;
    CComPtr<IUnknown> m_unkSignChecker;
    volatile LONG m_busy = 0;
    UpdateEngine m_engine;
    FileSignatureChecker m_checker;
    std::u16string m_userAgent;
    std::atomic<bool> m_stopRequested{false};
};
