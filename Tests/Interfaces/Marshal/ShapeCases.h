// The records that cross in the tests of the proxy/stub shapes: both the
// server program and the test build them from a case's name, so that the
// test knows what the server sent.
#pragma once

#include <string>
#include <vector>

#include "Fakes/FakeCfgMgr.h"

namespace marshaltest {

// {3B1F8A52-94C6-4E1D-A7B2-5D0C6E9F1A21}: the configuration server of the
// server program, a local server of the tests.
inline constexpr CLSID CLSID_ShapeServer = platform::MakeGuid("{3B1F8A52-94C6-4E1D-A7B2-5D0C6E9F1A21}");

struct ShapeCase {
    const char* name;
    size_t groups;
    size_t items;
    // A getter that fails, and how (empty: none).
    const char* failing;
    HRESULT failure;
};

extern const ShapeCase kShapeCases[];
extern const size_t kShapeCaseCount;
const ShapeCase* FindShapeCase(const std::string& name);

// The groups and schedule items a case holds.
std::vector<fakes::CfgGroup> CaseGroups(const ShapeCase& c);
std::vector<ScheduleItemT> CaseSchedule(const ShapeCase& c);
// Fills a server's model with the case.
void FillModel(const ShapeCase& c, fakes::CfgModel& model);

}  // namespace marshaltest
