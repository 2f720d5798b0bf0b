// The configuration server of the tests of the proxy/stub shapes, started by
// activation (LocalServer32): the shared fake over the records of one case,
// served until its client has let everything go, or a bound passes.
//   settings_shape_server --case NAME --pid FILE
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "Fakes/FakeClassFactory.h"
#include "Platform/Remote/Remote.h"
#include "ShapeCases.h"
#include "WaitUntil.h"

using namespace marshaltest;

int main(int argc, char** argv)
{
    const ShapeCase* shape = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--case") == 0) shape = FindShapeCase(argv[i + 1]);
        if (std::strcmp(argv[i], "--pid") == 0) std::ofstream(argv[i + 1]) << getpid();
    }
    if (!shape) return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT,
                                    RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NONE, nullptr)))
        return 3;
    {
        auto model = std::make_shared<fakes::CfgModel>();
        FillModel(*shape, *model);
        const CComPtr<fakes::FakeCfgMgr> server = fakes::Make<fakes::FakeCfgMgr>(model);
        const fakes::ClassRegistration registration(CLSID_ShapeServer, static_cast<ICfgMgr*>(server),
                                                    CLSCTX_LOCAL_SERVER);
        if (FAILED(registration.Result())) return 4;
        // A client asks for the groups first, then lets everything go.
        testsupport::WaitUntil([&] { return model->Calls("requestObject:102") > 0; }, std::chrono::seconds(30));
        testsupport::WaitUntil([] { return platform::remote::ExportedObjectCount() == 0; }, std::chrono::seconds(60));
    }
    CoUninitialize();
    return 0;
}
