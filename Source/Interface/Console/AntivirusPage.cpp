/*
 * Moves the scanner's and object store's settings between configuration subsets and the controls
 * of one property page. Fill and Defaults request subsets for reading and set controls; what the
 * user sees reaches the configuration when OnApply clamps the numbers and calls Store. Store
 * requests fresh subsets for writing, fills them from the controls and commits them one after the
 * other, then notifies the watchdog. OnCommand marks the page changed and keeps the numbers in
 * range through a timer and on loss of focus. A subset that cannot be read leaves the page
 * disabled.
 */
#include "AntivirusPage.h"

#include "ConsoleResources.h"
#include "PageControls.h"

namespace ubraconsole {
namespace {

constexpr UINT_PTR kClampTimer = 1;
constexpr UINT kClampDelayMs = 1000;
// Fill repeats these two ranges as literals for the spin buttons, so a changed limit has to be
// changed in both places.
constexpr NumberEdit kQueueSize{IDC_QUEUE_SIZE, 10, 16383};
constexpr NumberEdit kThreads{IDC_THREADS, 1, 32};

// Cure, warnings and both mail options: always on.
constexpr ULONG kAlwaysOptions = 0x71;
// Neither this bit nor kPacked is part of kAlwaysOptions, so a cleared box really leaves its bit
// out: both boxes checked give 0x77, none gives 0x71.
constexpr ULONG kArchives = 0x02;
constexpr ULONG kPacked = 0x04;

std::u16string Folder(HWND page, int id) { return Trimmed(ItemText(page, id, kPathChars)); }
ULONG Number(HWND page, int id) { return NumberOfText(Trimmed(ItemText(page, id, kNumberChars))); }

}  // namespace

std::u16string UpdaterFolderIn(std::u16string bases, std::u16string_view leaf)
{
    // The order matters: "C:\b/\" loses both separators and gives "C:\b\bak", while "C:\b\/" loses
    // just the slash. An empty folder gives "\bak".
    if (!bases.empty() && bases.back() == u'\\') bases.pop_back();
    if (!bases.empty() && bases.back() == u'/') bases.pop_back();
    return bases + u"\\" + std::u16string(leaf);
}

AntivirusPage::AntivirusPage(MainNode* node) : SettingsPage(IDD_ANTIVIRUS_PAGE, node) {}

BOOL AntivirusPage::OnInitDialog()
{
    Fill();
    return TRUE;
}

void AntivirusPage::EnableAll(bool enable)
{
    EnableItems(Window(),
                {IDC_BASES_FOLDER, IDC_QUEUE_FOLDER, IDC_TEMP_FOLDER, IDC_THREADS, IDC_THREADS_SPIN, IDC_QUEUE_SIZE,
                 IDC_QUEUE_SPIN, IDC_ARCHIVES, IDC_PACKED, IDC_DEFAULTS},
                enable);
    // Curing is always asked for: the box shows it and cannot be cleared.
    EnableItems(Window(), {IDC_CURE}, false);
}

void AntivirusPage::Fill()
{
    // Held until the method returns: setting an edit's text sends EN_CHANGE at once, and OnCommand
    // tests Filling() before it treats a number edit as changed by the user.
    FillScope filling(*this);
    const CComPtr<ICfgMgr> cfg = Config();
    CComPtr<IObjectStoreCfg> store;
    if (FAILED(RequestSubset(cfg, PSS_Store, requestRead, store))) return EnableAll(false);
    CComBSTR storeFolder;
    store->getStoreFolder(&storeFolder);
    SetDlgItemTextW(Window(), IDC_QUEUE_FOLDER, std::u16string(storeFolder.view()).c_str());
    CComPtr<IScanMgrCfg> scanner;
    // By now the queue folder is already shown; the page is disabled with the scanner's controls
    // unfilled.
    if (FAILED(RequestSubset(cfg, PSS_ScannerMgr, requestRead, scanner))) return EnableAll(false);
    ShowScannerSettings(scanner);
    SetSpinRange(Window(), IDC_QUEUE_SPIN, 10, 16383);
    SetSpinRange(Window(), IDC_THREADS_SPIN, 1, 32);
    EnableAll(true);
}

void AntivirusPage::ShowScannerSettings(IScanMgrCfg* cfg)
{
    const HWND page = Window();
    CComBSTR bases;
    CComBSTR temp;
    // The getters' results are not checked, so these values are what the page shows when a getter
    // fails without writing its output; options of 0 leave both optional boxes clear.
    ULONG queueSize = 1024;
    ULONG threads = 4;
    ULONG options = 0;
    cfg->getBasesFolder(&bases);
    cfg->getTempFolder(&temp);
    cfg->getQueueSize(&queueSize);
    cfg->getThreadCount(&threads);
    cfg->getScanOptions(&options);
    SetDlgItemTextW(page, IDC_BASES_FOLDER, std::u16string(bases.view()).c_str());
    SetDlgItemTextW(page, IDC_TEMP_FOLDER, std::u16string(temp.view()).c_str());
    SetItemNumber(page, IDC_QUEUE_SIZE, queueSize);
    SetItemNumber(page, IDC_THREADS, threads);
    // Checked whatever the options read say, because Store writes the curing bit every time.
    CheckDlgButton(page, IDC_CURE, BST_CHECKED);
    CheckDlgButton(page, IDC_ARCHIVES, (options & kArchives) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, IDC_PACKED, (options & kPacked) ? BST_CHECKED : BST_UNCHECKED);
}

void AntivirusPage::OnCommand(int id, UINT code)
{
    const bool folder = id == IDC_BASES_FOLDER || id == IDC_QUEUE_FOLDER || id == IDC_TEMP_FOLDER;
    const bool number = id == IDC_QUEUE_SIZE || id == IDC_THREADS;
    const bool box = id == IDC_CURE || id == IDC_ARCHIVES || id == IDC_PACKED;
    if ((folder && code == EN_CHANGE) || (box && code == BN_CLICKED)) {
        MarkChanged();
    } else if (number && code == EN_CHANGE && !Filling()) {
        // Setting a timer with the same id restarts its period, so the clamp waits for a
        // one-second pause in typing. Without the wait, the 2 of a queue size of 2048 would be
        // raised to 10 before the next digit.
        MarkChanged();
        // Once a number changed the clamp runs every second while the page lives.
        SetTimer(Window(), kClampTimer, kClampDelayMs, nullptr);
    } else if (number && code == EN_KILLFOCUS) {
        Clamp();
    } else if (id == IDC_DEFAULTS && code == BN_CLICKED) {
        Defaults();
    }
}

void AntivirusPage::OnTimer(UINT_PTR id)
{
    if (id == kClampTimer) Clamp();
}

void AntivirusPage::Clamp()
{
    ClampItem(Window(), kQueueSize);
    ClampItem(Window(), kThreads);
}

void AntivirusPage::Defaults()
{
    // The defaults live in objects requested for reading: nothing is stored
    // before apply.
    const CComPtr<ICfgMgr> cfg = Config();
    // There is no FillScope here, so the new numbers reach OnCommand like typed ones. The store
    // comes first: if the scanner part fails, the default queue folder is already on the page.
    CComPtr<IObjectStoreCfg> store;
    if (FAILED(RequestSubset(cfg, PSS_Store, requestRead, store))) return EnableAll(false);
    if (FAILED(cfg->loadDefaultsToObject(store))) return ShowWarning(Window(), IDS_CANNOT_LOAD_DEFAULTS);
    CComBSTR storeFolder;
    store->getStoreFolder(&storeFolder);
    SetDlgItemTextW(Window(), IDC_QUEUE_FOLDER, std::u16string(storeFolder.view()).c_str());
    CComPtr<IScanMgrCfg> scanner;
    if (FAILED(RequestSubset(cfg, PSS_ScannerMgr, requestRead, scanner))) return EnableAll(false);
    if (FAILED(cfg->loadDefaultsToObject(scanner))) return ShowWarning(Window(), IDS_CANNOT_LOAD_DEFAULTS);
    ShowScannerSettings(scanner);
    // CheckDlgButton sends no BN_CLICKED, so the boxes alone would not mark the page.
    MarkChanged();
}

LRESULT AntivirusPage::OnApply()
{
    // A number typed less than a second ago is clamped before it is stored.
    Clamp();
    if (Store()) return PSNRET_NOERROR;
    ShowWarning(Window(), IDS_CANNOT_APPLY);
    // Keeps the sheet open on this page, with the user's entries still in the controls.
    return PSNRET_INVALID_NOCHANGEPAGE;
}

// Each subset is committed on its own: a failure leaves the earlier ones stored.
bool AntivirusPage::Store()
{
    const HWND page = Window();
    const CComPtr<ICfgMgr> cfg = Config();
    CComPtr<IObjectStoreCfg> store;
    // The chain stops at the first failure and the commit comes last, so a setter that fails
    // commits nothing of its subset. The two chains below work the same way.
    if (FAILED(RequestSubset(cfg, PSS_Store, requestWrite, store)) ||
        FAILED(store->setStoreFolder(CComBSTR(Folder(page, IDC_QUEUE_FOLDER)))) || FAILED(cfg->commitObject(store)))
        return false;

    // Read once, so that the scanner and the updater's two folders are derived from the same text.
    const std::u16string bases = Folder(page, IDC_BASES_FOLDER);
    // Built anew rather than from the stored options, so other bits are not carried over: archives
    // checked and packed clear store 0x73.
    ULONG options = kAlwaysOptions;
    if (IsChecked(page, IDC_ARCHIVES)) options |= kArchives;
    if (IsChecked(page, IDC_PACKED)) options |= kPacked;
    CComPtr<IScanMgrCfg> scanner;
    if (FAILED(RequestSubset(cfg, PSS_ScannerMgr, requestWrite, scanner)) ||
        FAILED(scanner->setBasesFolder(CComBSTR(bases))) ||
        FAILED(scanner->setTempFolder(CComBSTR(Folder(page, IDC_TEMP_FOLDER)))) ||
        FAILED(scanner->setQueueSize(Number(page, IDC_QUEUE_SIZE))) ||
        FAILED(scanner->setThreadCount(Number(page, IDC_THREADS))) || FAILED(scanner->setScanOptions(options)) ||
        FAILED(cfg->commitObject(scanner)))
        return false;

    CComPtr<IUpdaterCfg> updater;
    if (FAILED(RequestSubset(cfg, PSS_Updater, requestWrite, updater)) ||
        FAILED(updater->setBackupFolder(CComBSTR(UpdaterFolderIn(bases, u"bak")))) ||
        FAILED(updater->setTempFolder(CComBSTR(UpdaterFolderIn(bases, u"tmp")))) || FAILED(cfg->commitObject(updater)))
        return false;

    // The running scanner re-reads its scan options now, not at its next start.
    const CComPtr<IWatchdog> watchdog = Watchdog();
    // The three subsets are committed by now. A missing watchdog or a failed call still returns
    // false, so OnApply warns although the settings are stored.
    return watchdog && SUCCEEDED(watchdog->setScanOption());
}

}  // namespace ubraconsole
