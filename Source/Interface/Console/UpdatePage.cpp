/*
 * Moves the anti-virus update settings between the configuration manager and the dialog's
 * controls. Fill reads the updater's subset and then the schedule; edits only mark the page
 * changed, until OnApply writes both subsets back and has the service reload the schedule. The
 * settings edited in the internet dialog wait in internet_ between reading and writing. Times are
 * stored in UTC and shown in local time, so they are converted in both directions. Independently
 * of this, a timer asks the updater's facade for its state, which decides whether an update can be
 * started by hand.
 */
#include "UpdatePage.h"

#include <algorithm>
#include <optional>

#include "ConsoleResources.h"
#include "InternetUpdateDialog.h"
#include "PageControls.h"
#include "SharedRoutines.h"

namespace ubraconsole {
namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 2000;
constexpr DWORD kUpdateTask = 1;
// Every how many days: the spin's range, and the clamp's.
constexpr NumberEdit kPeriod{IDC_PERIOD, 1, 365};
// The quotes make the colon literal text in the picker's format. Seconds are left out because the
// schedule's times are set from an hour and a minute only.
const char16_t kTimeFormat[] = u"HH':'mm";

// The controls that depend on the updater's subset: off when it cannot be read.
void DisableUpdateControls(HWND page)
{
    EnableItems(page,
                {IDC_INTERNET_MODE, IDC_FOLDER_MODE, IDC_INTERNET_SETTINGS, IDC_UPDATE_FOLDER, IDC_SCHEDULE, IDC_PERIOD,
                 IDC_PERIOD_SPIN, IDC_FIRST_TIME, IDC_SECOND_TIME, IDC_UPDATE_NOW, IDC_LOG_PATH},
                false);
}

// Today (UTC) at the given time of day, in local time.
SYSTEMTIME LocalTimeOfToday(const TimeOfDayT& utcTime)
{
    // The conversion needs a full date, so today's is taken and only the time of day replaced.
    // With local time two hours ahead of UTC, 12:00 becomes 14:00; near midnight the result may
    // fall on a neighbouring date, which does not matter as only the time is shown.
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    utc.wHour = utcTime.hour;
    utc.wMinute = utcTime.minute;
    utc.wSecond = 0;
    utc.wMilliseconds = 0;
    return utcToLocal(utc);
}

void SetPicker(HWND page, int id, const SYSTEMTIME& value)
{
    SendDlgItemMessageW(page, id, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&value));
}

// A picker cleared this way answers DTM_GETSYSTEMTIME with GDT_NONE, which PickerUtcTime turns
// into "no time".
void ClearPicker(HWND page, int id) { SendDlgItemMessageW(page, id, DTM_SETSYSTEMTIME, GDT_NONE, 0); }

// The picker's time of day (local) in UTC; nothing when it is cleared.
std::optional<TimeOfDayT> PickerUtcTime(HWND page, int id)
{
    SYSTEMTIME local{};
    if (SendDlgItemMessageW(page, id, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&local)) != GDT_VALID)
        return std::nullopt;
    // The inverse of LocalTimeOfToday: the date held by the picker takes part in the conversion,
    // then only hour and minute are kept.
    const SYSTEMTIME utc = localToUtc(local);
    return TimeOfDayT{utc.wHour, utc.wMinute};
}

std::u16string Text(const CComBSTR& text) { return std::u16string(text.view()); }

}  // namespace

std::vector<ScheduleItemT> ScheduleWithUpdateItem(std::vector<ScheduleItemT> items, const SchedulePageValues& values,
                                                  const FILETIME& now)
{
    auto item = std::find_if(items.begin(), items.end(), [](const ScheduleItemT& i) { return i.taskID == kUpdateTask; });
    // The iterator is taken from insert because growing the vector may invalidate the older ones.
    if (item == items.end()) item = items.insert(items.end(), ScheduleItemT{});
    item->taskID = kUpdateTask;
    // Switching the schedule off keeps the item, so its period and times are still there when the
    // page is next opened.
    item->enabled = values.enabled ? TRUE : FALSE;
    // The period grid starts when the item was first written.
    if (item->startTime.dwLowDateTime == 0 && item->startTime.dwHighDateTime == 0) item->startTime = now;
    item->periodDays = values.periodDays;
    item->time = values.time;
    item->useSecondTime = values.useSecondTime ? TRUE : FALSE;
    // Without a second time the field repeats the first: 12:00 alone is stored as 12:00 twice with
    // useSecondTime FALSE, so no earlier second time stays behind in the record.
    item->secondTime = values.useSecondTime ? values.secondTime : values.time;
    return items;
}

UpdatePage::UpdatePage(MainNode* node) : SettingsPage(IDD_UPDATE_PAGE, node) {}

BOOL UpdatePage::OnInitDialog()
{
    Fill(false);
    SetTimer(Window(), kPollTimer, kPollMs, nullptr);
    // Polling once here sets the status text and the button at once; the timer's first tick comes
    // only after two seconds.
    PollStatus();
    SendDlgItemMessageW(Window(), IDC_FIRST_TIME, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(kTimeFormat));
    SendDlgItemMessageW(Window(), IDC_SECOND_TIME, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(kTimeFormat));
    return TRUE;
}

// Keeps the radio buttons and the one control belonging to each mode in step. It does not mark the
// page changed, so Fill can use it too; OnCommand does the marking itself.
void UpdatePage::ShowMode(bool folder)
{
    CheckRadioButton(Window(), IDC_INTERNET_MODE, IDC_FOLDER_MODE, folder ? IDC_FOLDER_MODE : IDC_INTERNET_MODE);
    EnableItems(Window(), {IDC_INTERNET_SETTINGS}, !folder);
    EnableItems(Window(), {IDC_UPDATE_FOLDER}, folder);
}

// Disabled fields keep their contents, and StoreSchedule reads them even when the box is
// unchecked.
void UpdatePage::FollowScheduleBox()
{
    EnableItems(Window(), {IDC_PERIOD, IDC_PERIOD_SPIN, IDC_FIRST_TIME, IDC_SECOND_TIME}, IsChecked(Window(), IDC_SCHEDULE));
}

void UpdatePage::Fill(bool defaults)
{
    FillScope filling(*this);
    const HWND page = Window();
    // The flag is joined to the subset's number, so the same code shows either the stored settings
    // or the defaults. Showing defaults stores nothing; that waits for OnApply.
    const ULONG flag = defaults ? PSS_DefaultsFlag : 0;
    const CComPtr<ICfgMgr> cfg = Config();
    CComPtr<IUpdaterCfg> updater;
    UpdateSourceT source = sourceUnknown;
    // getSource runs only once the subset was obtained. An unknown source is handled like an
    // unreadable subset: the controls go off and the schedule is not filled in.
    if (FAILED(RequestSubset(cfg, PSS_Updater | flag, requestRead, updater)) || FAILED(updater->getSource(&source)) ||
        source == sourceUnknown) {
        DisableUpdateControls(page);
        return;
    }
    // Any known source other than a folder is shown as internet mode.
    ShowMode(source == sourceFolder);
    CComBSTR folder;
    CComBSTR logPath;
    updater->getUpdateFolder(&folder);
    updater->getLogPath(&logPath);
    SetDlgItemTextW(page, IDC_UPDATE_FOLDER, Text(folder).c_str());
    SetDlgItemTextW(page, IDC_LOG_PATH, Text(logPath).c_str());
    // These settings stay in the page: the internet dialog is given them, and StoreUpdater writes
    // them back.
    if (FAILED(internet_.read(updater))) {
        DisableUpdateControls(page);
        return;
    }
    FillSchedule(cfg, defaults);
    SetSpinRange(page, IDC_PERIOD_SPIN, static_cast<int>(kPeriod.low), static_cast<int>(kPeriod.high));
}

void UpdatePage::FillSchedule(ICfgMgr* cfg, bool defaults)
{
    const HWND page = Window();
    std::vector<ScheduleItemT> items;
    CComPtr<IScheduleCfg> schedule;
    LONG count = 0;
    ScheduleItemT* read = nullptr;
    // A schedule that cannot be read counts as an empty one: no update item.
    if (SUCCEEDED(RequestSubset(cfg, PSS_Schedule | (defaults ? PSS_DefaultsFlag : 0), requestRead, schedule)) &&
        FAILED(schedule->getSchedule(&count, &read)))
        count = 0;
    if (read) {
        // A count of zero or less gives an empty list instead of a reversed range. The array is
        // freed whenever one came back, whether or not the call succeeded.
        items.assign(read, read + (count > 0 ? count : 0));
        CoTaskMemFree(read);
    }
    const auto item = std::find_if(items.begin(), items.end(), [](const ScheduleItemT& i) { return i.taskID == kUpdateTask; });
    if (item != items.end()) {
        CheckDlgButton(page, IDC_SCHEDULE, item->enabled ? BST_CHECKED : BST_UNCHECKED);
        SetItemNumber(page, IDC_PERIOD, item->periodDays);
        SetPicker(page, IDC_FIRST_TIME, LocalTimeOfToday(item->time));
        SetPicker(page, IDC_SECOND_TIME, LocalTimeOfToday(item->secondTime));
        // Clearing has to come after setting the time, since SetPicker marks the picker as valid
        // again.
        if (!item->useSecondTime) ClearPicker(page, IDC_SECOND_TIME);
    } else {
        // With no update item the page offers an unchecked schedule of every day at 12:00 UTC,
        // shown in local time, and no second time.
        CheckDlgButton(page, IDC_SCHEDULE, BST_UNCHECKED);
        SetItemNumber(page, IDC_PERIOD, 1);
        SetPicker(page, IDC_FIRST_TIME, LocalTimeOfToday(TimeOfDayT{12, 0}));
        SetPicker(page, IDC_SECOND_TIME, LocalTimeOfToday(TimeOfDayT{0, 0}));
        ClearPicker(page, IDC_SECOND_TIME);
    }
    // CheckDlgButton sends no click notification, so the dependent fields must be brought in line
    // explicitly.
    FollowScheduleBox();
}

void UpdatePage::OnCommand(int id, UINT code)
{
    switch (id) {
    case IDC_INTERNET_MODE:
    case IDC_FOLDER_MODE:
        if (code != BN_CLICKED) return;
        ShowMode(id == IDC_FOLDER_MODE);
        MarkChanged();
        return;
    case IDC_SCHEDULE:
        if (code != BN_CLICKED) return;
        FollowScheduleBox();
        MarkChanged();
        return;
    case IDC_PERIOD:
        if (code == EN_CHANGE) MarkChanged();
        // The range is enforced only when the field loses focus, so that a number is not altered
        // while it is half typed; 400, for instance, becomes 365 on leaving.
        if (code == EN_KILLFOCUS) ClampPeriod();
        return;
    case IDC_UPDATE_FOLDER:
    case IDC_LOG_PATH:
        if (code == EN_CHANGE) MarkChanged();
        return;
    case IDC_INTERNET_SETTINGS:
        if (code != BN_CLICKED) return;
        // The dialog gets the page's own settings object; its contents reach the updater only
        // through StoreUpdater.
        ShowInternetUpdateDialog(GetActiveWindow(), internet_);
        MarkChanged();
        return;
    case IDC_UPDATE_NOW:
        if (code == BN_CLICKED) UpdateNow();
        return;
    case IDC_DEFAULTS:
        if (code != BN_CLICKED) return;
        Fill(true);
        MarkChanged();
        return;
    default: return;
    }
}

// Date and time pickers report changes by WM_NOTIFY, not WM_COMMAND, which is why they are handled
// apart from OnCommand.
bool UpdatePage::OnControlNotify(const NMHDR& header)
{
    if (header.code == DTN_DATETIMECHANGE && (header.idFrom == IDC_FIRST_TIME || header.idFrom == IDC_SECOND_TIME))
        MarkChanged();
    return false;
}

void UpdatePage::OnTimer(UINT_PTR id)
{
    if (id == kPollTimer) PollStatus();
}

void UpdatePage::PollStatus()
{
    const HWND page = Window();
    const CComPtr<IUpdaterFacade> facade = UpdaterFacade();
    UpdateStateT state = ustateUnknown;
    CComBSTR text;
    // A missing facade and a failed call are treated alike: the button is disabled and the status
    // text emptied. The state and text are used only when this is true.
    const bool known = facade && SUCCEEDED(facade->getUpdateState(&state, &text));
    EnableItems(page, {IDC_UPDATE_NOW}, known && state == ustateReady);
    SetDlgItemTextW(page, IDC_STATUS, known ? Text(text).c_str() : u"");
}

void UpdatePage::UpdateNow()
{
    EnableItems(Window(), {IDC_UPDATE_NOW}, true);
    const CComPtr<IUpdaterFacade> facade = UpdaterFacade();
    if (!facade) {
        EnableItems(Window(), {IDC_UPDATE_NOW}, false);
        return;
    }
    const HRESULT hr = facade->startUpdate();
    if (FAILED(hr)) {
        ShowWarning(Window(), messageWithError(hr, IDS_CANNOT_START_UPDATE));
        return;
    }
    // Shows the state after the start without waiting for the next timer tick.
    PollStatus();
}

void UpdatePage::ClampPeriod() { ClampItem(Window(), kPeriod); }

LRESULT UpdatePage::OnApply()
{
    // A period typed a moment ago is kept in its range before it is stored.
    ClampPeriod();
    const CComPtr<ICfgMgr> cfg = Config();
    // The updater's subset is committed before the schedule's: a failure of
    // the second leaves the first stored.
    if (!StoreUpdater(cfg) || !StoreSchedule(cfg)) {
        ShowWarning(Window(), IDS_CANNOT_APPLY);
        return PSNRET_INVALID_NOCHANGEPAGE;
    }
    // The service arms its timer for the schedule just stored.
    const CComPtr<IUpdaterFacade> facade = UpdaterFacade();
    // At this point both subsets are already committed. Applying again rewrites the same item, and
    // its start time is kept because it is no longer zero.
    if (!facade) {
        ShowWarning(Window(), IDS_CANNOT_APPLY);
        return PSNRET_INVALID_NOCHANGEPAGE;
    }
    facade->reloadSchedule();
    return PSNRET_NOERROR;
}

// The setters work on the subset object and the commit comes last, so a failure in any earlier
// step returns before anything is committed.
bool UpdatePage::StoreUpdater(ICfgMgr* cfg)
{
    const HWND page = Window();
    CComPtr<IUpdaterCfg> updater;
    if (FAILED(RequestSubset(cfg, PSS_Updater, requestWrite, updater))) return false;
    if (FAILED(updater->setUpdateFolder(CComBSTR(Trimmed(ItemText(page, IDC_UPDATE_FOLDER, kPathChars))))) ||
        FAILED(updater->setLogPath(CComBSTR(Trimmed(ItemText(page, IDC_LOG_PATH, kPathChars))))) ||
        FAILED(internet_.write(updater)))
        return false;
    UpdateSourceT source = sourceAutoServer;
    // Read after internet_.write, so that a source set there is seen. Only folder mode replaces
    // it; in internet mode the value the updater holds is stored back, since the radio button
    // alone cannot tell one internet source from another.
    if (FAILED(updater->getSource(&source))) return false;
    if (IsChecked(page, IDC_FOLDER_MODE)) source = sourceFolder;
    return SUCCEEDED(updater->setSource(source)) && SUCCEEDED(cfg->commitObject(updater));
}

bool UpdatePage::StoreSchedule(ICfgMgr* cfg)
{
    const HWND page = Window();
    CComPtr<IScheduleCfg> schedule;
    LONG count = 0;
    ScheduleItemT* read = nullptr;
    if (FAILED(RequestSubset(cfg, PSS_Schedule, requestWrite, schedule))) return false;
    const HRESULT hr = schedule->getSchedule(&count, &read);
    std::vector<ScheduleItemT> items;
    if (read) {
        items.assign(read, read + (count > 0 ? count : 0));
        CoTaskMemFree(read);
    }
    // Tested only after the array was freed, so a failed call leaks nothing. Unlike in
    // FillSchedule, an unreadable schedule is a failure here: taking it as empty would overwrite
    // the other tasks' items.
    if (FAILED(hr)) return false;

    SchedulePageValues values;
    values.enabled = IsChecked(page, IDC_SCHEDULE);
    values.periodDays = NumberOfText(ItemText(page, IDC_PERIOD, kPathChars));
    // A first picker without a time is stored as 00:00 UTC.
    values.time = PickerUtcTime(page, IDC_FIRST_TIME).value_or(TimeOfDayT{});
    const std::optional<TimeOfDayT> second = PickerUtcTime(page, IDC_SECOND_TIME);
    values.useSecondTime = second.has_value();
    if (second) values.secondTime = *second;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // The whole list goes through and is written back, because setSchedule takes all items and not
    // just the changed one.
    items = ScheduleWithUpdateItem(std::move(items), values, now);
    return SUCCEEDED(schedule->setSchedule(static_cast<LONG>(items.size()), items.data())) &&
           SUCCEEDED(cfg->commitObject(schedule));
}

}  // namespace ubraconsole
