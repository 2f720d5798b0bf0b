// The schedule and proxy records of the scalar subsets.
#include "Outside/Settings/ScalarSubsets.h"

namespace settings {
namespace {

// Splits the 64-bit start time into the two 32-bit halves of a FILETIME. A stored
// 0x0000000100000002 gives high 1 and low 2. The second time is copied even when useSecondTime is
// off, so reading a schedule and setting it again keeps it.
ScheduleItemT ItemOf(const ScheduleEntry& e)
{
    ScheduleItemT item{};
    item.taskID = e.taskID;
    item.enabled = e.enabled;
    item.startTime.dwLowDateTime = static_cast<DWORD>(e.startTime);
    item.startTime.dwHighDateTime = static_cast<DWORD>(e.startTime >> 32);
    item.periodDays = e.periodDays;
    item.time = {e.hour, e.minute};
    item.useSecondTime = e.useSecondTime;
    item.secondTime = {e.secondHour, e.secondMinute};
    return item;
}

// Inverse of ItemOf; a field added to one must be added to the other, or it is lost when a caller
// reads and writes back.
ScheduleEntry EntryOf(const ScheduleItemT& item)
{
    ScheduleEntry e;
    e.taskID = item.taskID;
    e.enabled = item.enabled;
    // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is
    // undefined.
    e.startTime = (static_cast<ULONGLONG>(item.startTime.dwHighDateTime) << 32) | item.startTime.dwLowDateTime;
    e.periodDays = item.periodDays;
    e.hour = item.time.hour;
    e.minute = item.time.minute;
    e.useSecondTime = item.useSecondTime;
    e.secondHour = item.secondTime.hour;
    e.secondMinute = item.secondTime.minute;
    return e;
}

}  // namespace

HRESULT CScheduleSubset::getSchedule(LONG* count, ScheduleItemT** items)
{
    return Read([&](const SettingsData& d) {
        return ArrayOut(
            d.schedule, count, items,
            [](ScheduleItemT& item, const ScheduleEntry& e) {
                // Nothing is allocated per item, so filling can't fail and the clearing function
                // has no work.
                item = ItemOf(e);
                return true;
            },
            [](ScheduleItemT&) {});
    });
}

// Replaces the whole schedule. A count of 0 empties it, and items may then be null.
HRESULT CScheduleSubset::setSchedule(LONG count, ScheduleItemT* items)
{
    // Checked before items is touched: 4096 entries pass, 4097 are refused.
    if (count < 0 || count > kMaxItems) return E_INVALIDARG;
    if (count > 0 && !items) return E_POINTER;
    std::vector<ScheduleEntry> schedule;
    // Copies the caller's array, which the closure could not rely on at commit.
    for (LONG i = 0; i < count; ++i) schedule.push_back(EntryOf(items[i]));
    return Apply([schedule](SettingsData& d) {
        d.schedule = schedule;
        return S_OK;
    });
}

HRESULT CUpdaterSubset::getProxy(UpdaterProxyT* proxy)
{
    if (!proxy) return E_POINTER;
    *proxy = {};
    return Read([&](const SettingsData& d) {
        const ProxyData& p = d.updater.proxy;
        // Built in a local record, so the caller gets either five strings or the zeroed record
        // from above.
        UpdaterProxyT out{};
        out.useProxy = p.useProxy;
        out.useIsaProxy = p.useIsaProxy;
        out.proxyPort = p.proxyPort;
        out.useAuthentication = p.useAuthentication;
        out.passiveFtp = p.passiveFtp;
        out.proxyName = NewBstr(p.proxyName);
        out.userName = NewBstr(p.userName);
        out.password = NewBstr(p.password);
        out.isaUserName = NewBstr(p.isaUserName);
        out.isaPassword = NewBstr(p.isaPassword);
        if (!out.proxyName || !out.userName || !out.password || !out.isaUserName || !out.isaPassword) {
            // Some of the five may be null; SysFreeString ignores those.
            for (BSTR text : {out.proxyName, out.userName, out.password, out.isaUserName, out.isaPassword})
                SysFreeString(text);
            return E_OUTOFMEMORY;
        }
        *proxy = out;
        return S_OK;
    });
}

// Converts the five strings first, so one bad string leaves the settings unchanged.
HRESULT CUpdaterSubset::setProxy(UpdaterProxyT proxy)
{
    ProxyData p;
    p.useProxy = proxy.useProxy;
    p.useIsaProxy = proxy.useIsaProxy;
    p.proxyPort = proxy.proxyPort;
    p.useAuthentication = proxy.useAuthentication;
    p.passiveFtp = proxy.passiveFtp;
    if (!TextIn(proxy.proxyName, p.proxyName) || !TextIn(proxy.userName, p.userName) ||
        !TextIn(proxy.password, p.password) || !TextIn(proxy.isaUserName, p.isaUserName) ||
        !TextIn(proxy.isaPassword, p.isaPassword))
        return E_INVALIDARG;
    return Apply([p](SettingsData& d) {
        // Overwrites the record as a whole; to change one field, a caller must start from
        // getProxy's result.
        d.updater.proxy = p;
        return S_OK;
    });
}

}  // namespace settings
