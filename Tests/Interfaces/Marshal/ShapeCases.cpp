/*
 * Builds the groups and schedule items of a named case purely from its counts and each record's
 * index, so two processes that look up the same name compute equal records without exchanging
 * them. FindShapeCase picks the row, CaseGroups and CaseSchedule derive the records, and FillModel
 * puts both into a fake's model together with the failure the row asks for.
 */
#include "ShapeCases.h"

#include "Common/Codes/ResultCodes.h"

namespace marshaltest {

// The refused rows still hold three groups and two items, so empty outputs there can only come
// from the refusal. The 300 groups of "many" go fifty times round the six texts of CaseGroups.
const ShapeCase kShapeCases[] = {
    {"empty", 0, 0, "", S_OK},
    {"one", 1, 1, "", S_OK},
    {"many", 300, 64, "", S_OK},
    {"groupsRefused", 3, 2, "getGroups", CFG_E_NOOBJECT},
    {"scheduleRefused", 3, 2, "getSchedule", CFG_E_NOOBJECT},
};
const size_t kShapeCaseCount = sizeof kShapeCases / sizeof kShapeCases[0];

// Matches the whole name, case included, and answers null for an unknown one. The result points
// into the static table, so nobody frees it.
const ShapeCase* FindShapeCase(const std::string& name)
{
    for (size_t i = 0; i < kShapeCaseCount; ++i) {
        if (name == kShapeCases[i].name) return &kShapeCases[i];
    }
    return nullptr;
}

std::vector<fakes::CfgGroup> CaseGroups(const ShapeCase& c)
{
    // Texts that a careless marshaller would bend: empty, outside the basic
    // plane, with a NUL inside (a BSTR keeps its length), a lone surrogate and
    // one larger than a small buffer.
    const std::u16string texts[] = {u"",
                                    u"Staff",
                                    u"\U0001F600 r\u00e9seau",
                                    std::u16string(u"in\0side", 7),
                                    std::u16string(1, char16_t(0xDC80)),
                                    std::u16string(70000, u'x')};
    std::vector<fakes::CfgGroup> groups;
    for (size_t i = 0; i < c.groups; ++i) {
        const std::u16string& name = texts[i % (sizeof texts / sizeof texts[0])];
        // The shift by three gives a group two different texts: group 0 pairs the empty text with
        // the one holding a NUL, and group 3 has an empty description.
        const std::u16string& description = texts[(i + 3) % (sizeof texts / sizeof texts[0])];
        groups.push_back({fakes::Id(static_cast<unsigned>(i + 1)), name + u"#" + std::u16string(1, char16_t(u'A' + i % 26)),
                          description});
    }
    return groups;
}

std::vector<ScheduleItemT> CaseSchedule(const ShapeCase& c)
{
    std::vector<ScheduleItemT> items;
    for (size_t i = 0; i < c.items; ++i) {
        ScheduleItemT item{};
        item.taskID = static_cast<DWORD>(i + 1);
        item.enabled = i % 2 ? TRUE : FALSE;
        // One day per item, in the 100-nanosecond units of a FILETIME, cut below into its low and
        // high halves.
        const ULONGLONG start = 133000000000000000ull + i * 864000000000ull;
        item.startTime = {static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)};
        item.periodDays = static_cast<DWORD>(i % 7 + 1);
        item.time = {static_cast<WORD>(i % 24), static_cast<WORD>(i % 60)};
        item.useSecondTime = i % 3 == 0 ? TRUE : FALSE;
        // Mirrors the first time so that swapped fields show: item 25 has 1:25 and 22:34.
        item.secondTime = {static_cast<WORD>(23 - i % 24), static_cast<WORD>(59 - i % 60)};
        items.push_back(item);
    }
    return items;
}

void FillModel(const ShapeCase& c, fakes::CfgModel& model)
{
    // Held over all the writes, so a reader taking the same lock never sees groups without their
    // schedule or failure.
    std::lock_guard<std::mutex> guard(model.lock);
    model.groups = CaseGroups(c);
    model.schedule = CaseSchedule(c);
    if (*c.failing) model.failures[c.failing] = c.failure;
}

}  // namespace marshaltest
