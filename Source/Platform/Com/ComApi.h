// The COM run-time of this process: apartments, process security, task
// memory, activation (CoCreateInstance, CoGetClassObject, class objects
// registered in this process, in-process servers from the registry), ProgIDs,
// external locks and disconnection. One copy per process, in libplatform.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Errors.h"
#include "Platform/Base/Guid.h"
#include "Platform/Base/ScopedHandle.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/Unknown.h"

// Result codes of the COM run-time that the base table does not carry.
#ifndef CO_S_NOTALLINTERFACES
#define CO_S_NOTALLINTERFACES ((HRESULT)0x00080012u)
#endif
#ifndef DISP_E_BADVARTYPE
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008u)
#endif
#ifndef DISP_E_EXCEPTION
#define DISP_E_EXCEPTION ((HRESULT)0x80020009u)
#endif
#ifndef CO_E_INIT_TLS
#define CO_E_INIT_TLS ((HRESULT)0x80004006u)
#endif

// Class contexts.
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Apartment kinds.
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

// Class-object registration flags.
#define REGCLS_SINGLEUSE 0x0u
#define REGCLS_MULTIPLEUSE 0x1u
#define REGCLS_MULTI_SEPARATE 0x2u
#define REGCLS_SUSPENDED 0x4u
#define REGCLS_SURROGATE 0x8u

// Security levels and capabilities, recorded by CoInitializeSecurity.
#define RPC_C_AUTHN_LEVEL_DEFAULT 0u
#define RPC_C_AUTHN_LEVEL_NONE 1u
#define RPC_C_AUTHN_LEVEL_CONNECT 2u
#define RPC_C_AUTHN_LEVEL_CALL 3u
#define RPC_C_AUTHN_LEVEL_PKT 4u
#define RPC_C_AUTHN_LEVEL_PKT_INTEGRITY 5u
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6u
#define RPC_C_IMP_LEVEL_DEFAULT 0u
#define RPC_C_IMP_LEVEL_ANONYMOUS 1u
#define RPC_C_IMP_LEVEL_IDENTIFY 2u
#define RPC_C_IMP_LEVEL_IMPERSONATE 3u
#define RPC_C_IMP_LEVEL_DELEGATE 4u
#define EOAC_NONE 0x0u

typedef void* PSECURITY_DESCRIPTOR;

struct SOLE_AUTHENTICATION_SERVICE {
    DWORD dwAuthnSvc;
    DWORD dwAuthzSvc;
    OLECHAR* pPrincipalName;
    HRESULT hr;
};

struct COAUTHIDENTITY {
    USHORT* User;
    ULONG UserLength;
    USHORT* Domain;
    ULONG DomainLength;
    USHORT* Password;
    ULONG PasswordLength;
    ULONG Flags;
};

struct COAUTHINFO {
    DWORD dwAuthnSvc;
    DWORD dwAuthzSvc;
    LPWSTR pwszServerPrincName;
    DWORD dwAuthnLevel;
    DWORD dwImpersonationLevel;
    COAUTHIDENTITY* pAuthIdentityData;
    DWORD dwCapabilities;
};

struct COSERVERINFO {
    DWORD dwReserved1;
    LPWSTR pwszName;  // null or the local computer's name: this machine
    COAUTHINFO* pAuthInfo;
    DWORD dwReserved2;
};

struct MULTI_QI {
    const IID* pIID;
    IUnknown* pItf;
    HRESULT hr;
};

// Apartments. Each thread counts its own initialisations: the first answers
// S_OK, later ones of the same kind S_FALSE, one of the other kind
// RPC_E_CHANGED_MODE (and is not counted). A thread that never entered an
// apartment may still use COM while some thread of the process is in the
// multithreaded apartment (it then belongs to it, as on Windows).
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// Process security: once per process, RPC_E_TOO_LATE after that. The
// descriptor, when given, is a platform::ComSecurityDescriptor.
HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR securityDescriptor, LONG authServiceCount,
                             SOLE_AUTHENTICATION_SERVICE* authServices, void* reserved1, DWORD authnLevel,
                             DWORD impLevel, void* authList, DWORD capabilities, void* reserved3);

// Task memory: what crosses an interface as [out] memory.
LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes);
void CoTaskMemFree(LPVOID block);

// Activation.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID iid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* object);
HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD clsContext, COSERVERINFO* serverInfo,
                           DWORD count, MULTI_QI* results);
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN classObject, DWORD clsContext, DWORD flags,
                              LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();
// Unloads the in-process servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

// ProgIDs: "Name.Class.1" and the version-independent "Name.Class" (its CLSID,
// or the CLSID of the ProgID its CurVer names). CO_E_CLASSSTRING when unknown.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);   // task memory
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);     // task memory
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);           // task memory

// External references. A lock holds one strong reference on the object until
// the matching unlock or CoDisconnectObject; disconnection drops every
// external lock and cuts the object's remote clients.
HRESULT CoLockObjectExternal(LPUNKNOWN object, BOOL lock, BOOL lastUnlockReleases);
HRESULT CoDisconnectObject(LPUNKNOWN object, DWORD reserved);

namespace platform {

// The access list that CoInitializeSecurity records: who may call into this
// process from another process. Callers are identified by the uid and groups
// of their socket peer.
struct ComSecurityDescriptor {
    static constexpr DWORD kSignature = 0x4C434155u;  // "UACL"
    DWORD signature = kSignature;
    uint32_t ownerUid = 0;
    uint32_t ownerGid = 0;
    std::vector<uint32_t> allowedUids;
    std::vector<uint32_t> allowedGids;

    bool admits(uint32_t uid, const std::vector<uint32_t>& gids) const;
};

// What CoInitializeSecurity recorded (initialised false before the call).
struct ComSecuritySettings {
    bool initialised = false;
    ComSecurityDescriptor access;  // without a descriptor: this process's uid and root
    DWORD authnLevel = RPC_C_AUTHN_LEVEL_DEFAULT;
    DWORD impLevel = RPC_C_IMP_LEVEL_DEFAULT;
    DWORD capabilities = EOAC_NONE;
};
ComSecuritySettings GetComSecuritySettings();

// Seams for calls between processes. The transport installs these; until then
// a class that is only registered as a local server (LocalServer32, or an AppID
// with LocalService) fails activation with CO_E_SERVER_EXEC_FAILURE, and
// another machine's name with RPC_S_SERVER_UNAVAILABLE.
using OutOfProcessActivator = HRESULT (*)(REFCLSID clsid, DWORD clsContext, const COSERVERINFO* server, REFIID iid,
                                          void** object);
void SetOutOfProcessActivator(OutOfProcessActivator activator);
// Called by CoDisconnectObject with the object's identity (its IUnknown).
using DisconnectHandler = void (*)(IUnknown* identity);
void SetDisconnectHandler(DisconnectHandler handler);
// Told when a class object becomes reachable from other processes (registered
// for CLSCTX_LOCAL_SERVER or CLSCTX_REMOTE_SERVER: available) and when it is
// revoked, so that the transport can publish it on this process's endpoint.
using ClassPublisher = void (*)(REFCLSID clsid, bool available);
void SetClassPublisher(ClassPublisher publisher);
// For incoming activation requests from other processes: the class object
// registered here for clsContext (local or remote server), respecting
// REGCLS_SUSPENDED and REGCLS_SINGLEUSE. Returns an added reference or null.
IUnknown* FindClassObjectForExternalActivation(REFCLSID clsid, DWORD clsContext);

// A block of task memory owned alone, freed with CoTaskMemFree.
template <class T>
using TaskMemoryTraits = NullIsInvalidTraits<T*, CoTaskMemFree>;
template <class T>
using ScopedTaskMemory = ScopedHandle<TaskMemoryTraits<T>>;

// Counts for tests that end by checking that everything was released.
long LiveComObjectCount();         // objects of the class library
long LiveTaskMemBlocks();          // CoTaskMemAlloc blocks not yet freed
size_t RegisteredClassObjectCount();
size_t LoadedInprocServerCount();
size_t ExternalLockCount();
// The class library's objects report their construction and destruction here.
void AdjustLiveComObjects(long delta);

// The apartment kind of the calling thread: -1 when it has none.
int CurrentApartmentKind();
// True when the calling thread may use COM (its own apartment or the
// process's multithreaded one).
bool ComUsableOnThisThread();

}  // namespace platform
