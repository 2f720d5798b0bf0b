// Page 111 of the product's sheet: how and when the anti-virus databases
// are updated (from the internet through dialog 130, or from a folder; the
// schedule item of the update task), the updater's state polled every two
// seconds, and an update started on demand.
#pragma once

#include <vector>

#include "InternetUpdateSettings.h"
#include "SettingsPages.h"

namespace ubraconsole {

class UpdatePage : public SettingsPage {
public:
    explicit UpdatePage(MainNode* node);

protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnTimer(UINT_PTR id) override;
    bool OnControlNotify(const NMHDR& header) override;
    LRESULT OnApply() override;

private:
    void Fill(bool defaults);
    void FillSchedule(ICfgMgr* cfg, bool defaults);
    void ShowMode(bool folder);
    void FollowScheduleBox();
    void PollStatus();
    void UpdateNow();
    void ClampPeriod();
    bool StoreUpdater(ICfgMgr* cfg);
    bool StoreSchedule(ICfgMgr* cfg);

    InternetUpdateSettings internet_;
};

// The schedule as the page writes it: the first item of the update task
// (one appended, all zero, when there is none) set from the page's values;
// the other items as they were.
struct SchedulePageValues {
    bool enabled = false;
    DWORD periodDays = 0;
    TimeOfDayT time{};
    bool useSecondTime = false;
    TimeOfDayT secondTime{};
};
std::vector<ScheduleItemT> ScheduleWithUpdateItem(std::vector<ScheduleItemT> items, const SchedulePageValues& values,
                                                  const FILETIME& now);

}  // namespace ubraconsole
