// `platform sc`: the service control manager from the shell, with the
// platform's own sc tool's arguments:
//   platform sc create NAME binPath= PATH [type= own|share] [start= demand|auto|disabled]
//                      [error= normal|severe|critical|ignore] [group= G] [depend= A/B]
//                      [obj= ACCOUNT] [DisplayName= TEXT]
//   platform sc delete|stop|query|interrogate|pause|continue NAME
//   platform sc start NAME [ARGUMENT...]
//   platform sc control NAME CODE
// The exit code is 0, the Win32 error of a failure, or 2 for a command line
// that is wrong.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Modules/Modules.h"
#include "Platform/Services/Services.h"
#include "Platform/Tools/Tool.h"

namespace platform {
namespace {

// Lets unique_ptr own a service handle. The deleter runs only for a handle that is not null, so a
// failed open needs no special case.
struct ScHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ScHandle = std::unique_ptr<SC_HANDLE__, ScHandleCloser>;

const CommandUsage kUsage(
    "platform sc",
    "platform sc create NAME binPath= PATH [type= own|share] [start= demand|auto|disabled]\n"
    "                  [error= normal|severe|critical|ignore] [group= G] [depend= A/B] [obj= ACCOUNT]\n"
    "                  [DisplayName= TEXT]\n"
    "       platform sc delete|stop|query|interrogate|pause|continue NAME\n"
    "       platform sc start NAME [ARGUMENT...]\n"
    "       platform sc control NAME CODE\n"
    "  CODE: a control number (decimal, or 0x hexadecimal). Failures exit with the Win32 error.\n");

// Prints the system's text for the error and turns the error into an exit code. A process can hand
// only eight bits to the shell, so larger errors keep their low byte: 1060 (0x424) exits with 36.
// A low byte of zero would look like success, so 1280 (0x500) exits with 1. Errors up to 255 pass
// unchanged.
int Failed(const char* what, DWORD error)
{
    // Zeroed, so an error without a system message prints as an empty text.
    WCHAR text[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512, nullptr);
    std::fprintf(stderr, "[SC] %s FAILED %u:\n\n%s\n", what, static_cast<unsigned>(error), Narrow(text).c_str());
    return error > 255 ? static_cast<int>(error & 0xFF ? error & 0xFF : 1) : static_cast<int>(error);
}

std::string TypeName(DWORD type)
{
    // The interactive flag is a bit beside the type, so it is masked off: 0x110 is still named
    // WIN32_OWN_PROCESS, while PrintStatus shows the full number.
    switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
    case SERVICE_WIN32_OWN_PROCESS: return "WIN32_OWN_PROCESS";
    case SERVICE_WIN32_SHARE_PROCESS: return "WIN32_SHARE_PROCESS";
    default: return "";
    }
}

void PrintStatus(const std::string& name, const SERVICE_STATUS& s, DWORD processId)
{
    std::printf("\nSERVICE_NAME: %s\n", name.c_str());
    std::printf("        TYPE : %x  %s\n", static_cast<unsigned>(s.dwServiceType), TypeName(s.dwServiceType).c_str());
    std::printf("        STATE : %u  %s\n", static_cast<unsigned>(s.dwCurrentState),
                ServiceStateName(s.dwCurrentState).c_str());
    std::printf("                (%s, %s, %s)\n", s.dwControlsAccepted & SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE",
                s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE ? "PAUSABLE" : "NOT_PAUSABLE",
                s.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
    std::printf("        WIN32_EXIT_CODE : %u  (0x%x)\n", static_cast<unsigned>(s.dwWin32ExitCode),
                static_cast<unsigned>(s.dwWin32ExitCode));
    std::printf("        SERVICE_EXIT_CODE : %u  (0x%x)\n", static_cast<unsigned>(s.dwServiceSpecificExitCode),
                static_cast<unsigned>(s.dwServiceSpecificExitCode));
    std::printf("        CHECKPOINT : 0x%x\n", static_cast<unsigned>(s.dwCheckPoint));
    std::printf("        WAIT_HINT : 0x%x\n", static_cast<unsigned>(s.dwWaitHint));
    // Zero means that the process is not known or that none runs; the line is then left out.
    if (processId) std::printf("        PID : %u\n", static_cast<unsigned>(processId));
    std::fflush(stdout);
}

// Empty on failure, with the reason in the last error; callers ask only for the access their
// operation needs.
ScHandle OpenManager(DWORD access)
{
    return ScHandle(OpenSCManagerW(nullptr, nullptr, access));
}

// "key= value" pairs (or "key=value"), keys without regard to case.
bool ParseOptions(const std::vector<std::string>& args, size_t from, std::map<std::string, std::string>& options)
{
    for (size_t i = from; i < args.size(); ++i) {
        // Only the first '=' divides, so a value may contain more of them: "binPath=/opt/a --x=1"
        // gives the value "/opt/a --x=1".
        const size_t equals = args[i].find('=');
        if (equals == std::string::npos || equals == 0) return false;
        // Keys are stored in lower case, so lookups must use "binpath" and "displayname".
        std::string key = Narrow(WideLower(Widen(args[i].substr(0, equals))));
        std::string value = args[i].substr(equals + 1);
        // Nothing after '=' means that the value is the next argument, taken whole even if it
        // holds an '='. An empty argument there gives an empty value; a missing one is an error.
        if (value.empty()) {
            if (i + 1 >= args.size()) return false;
            value = args[++i];
        }
        // A key given twice keeps its last value.
        options[key] = value;
    }
    return true;
}

// Translates an option's word into its constant. A missing option succeeds and leaves `value`
// alone, which is how the caller's default survives; an unknown word fails, also without touching
// it.
bool Choose(const std::map<std::string, std::string>& options, const char* key,
            const std::map<std::string, DWORD>& names, DWORD& value)
{
    const auto it = options.find(key);
    if (it == options.end()) return true;
    const auto name = names.find(Narrow(WideLower(Widen(it->second))));
    if (name == names.end()) return false;
    value = name->second;
    return true;
}

int Create(const std::vector<std::string>& args)
{
    std::map<std::string, std::string> options;
    if (args.size() < 2) return kUsage.Wrong("create takes a service name");
    // Parsing starts at 2, behind the operation and the service name.
    if (!ParseOptions(args, 2, options)) return kUsage.Wrong("the settings of create are \"key= value\" pairs");
    if (!options.count("binpath")) return kUsage.Wrong("create needs binPath= PATH");
    // These stand unless Choose finds the matching option.
    DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START, error = SERVICE_ERROR_NORMAL;
    if (!Choose(options, "type", {{"own", SERVICE_WIN32_OWN_PROCESS}, {"share", SERVICE_WIN32_SHARE_PROCESS}}, type) ||
        !Choose(options, "start",
                {{"demand", SERVICE_DEMAND_START}, {"auto", SERVICE_AUTO_START}, {"disabled", SERVICE_DISABLED},
                 {"boot", SERVICE_BOOT_START}, {"system", SERVICE_SYSTEM_START}},
                start) ||
        !Choose(options, "error",
                {{"normal", SERVICE_ERROR_NORMAL}, {"severe", SERVICE_ERROR_SEVERE},
                 {"critical", SERVICE_ERROR_CRITICAL}, {"ignore", SERVICE_ERROR_IGNORE}},
                error))
        return kUsage.Wrong("unknown value of type=, start= or error=");
    // depend= A/B: the dependencies separated by '/'.
    std::u16string dependencies;
    // The manager expects a list of zero-terminated names closed by an empty one: "A/B" becomes
    // A\0B\0\0. Without depend= only the closing zero is added, which is an empty list.
    if (options.count("depend")) {
        for (char16_t c : Widen(options["depend"])) dependencies += c == u'/' ? u'\0' : c;
        dependencies += u'\0';
    }
    dependencies += u'\0';
    const std::u16string name = Widen(args[1]);
    const std::u16string path = Widen(options["binpath"]);
    const std::u16string group = Widen(options.count("group") ? options["group"] : "");
    const std::u16string account = Widen(options.count("obj") ? options["obj"] : "");
    const std::u16string display = Widen(options.count("displayname") ? options["displayname"] : "");
    ScHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
    if (!manager) return Failed("OpenSCManager", GetLastError());
    // Settings left out or empty go in as null, which tells CreateService that they are not
    // specified. The service gets no load-order tag and no password.
    ScHandle service(CreateServiceW(manager.get(), name.c_str(), display.empty() ? nullptr : display.c_str(),
                                    SERVICE_ALL_ACCESS, type, start, error, path.c_str(),
                                    group.empty() ? nullptr : group.c_str(), nullptr, dependencies.c_str(),
                                    account.empty() ? nullptr : account.c_str(), nullptr));
    // The error is read while the manager handle is still open, because closing it could change
    // the last error.
    if (!service) return Failed("CreateService", GetLastError());
    std::printf("[SC] CreateService SUCCESS\n");
    return 0;
}

// Opens a service by name for Delete, Start, Query and Control. `failedStep` is set before each
// attempt, so when the result is empty it names the call that failed, ready for Failed. The
// manager handle closes on return; the service handle stays valid without it.
ScHandle OpenNamed(const std::string& name, DWORD access, const char*& failedStep)
{
    ScHandle manager = OpenManager(SC_MANAGER_CONNECT);
    failedStep = "OpenSCManager";
    if (!manager) return nullptr;
    failedStep = "OpenService";
    return ScHandle(OpenServiceW(manager.get(), Widen(name).c_str(), access));
}

// A failed query gives 0, the same as a service without a process, and PrintStatus then omits the
// number. The handle needs SERVICE_QUERY_STATUS.
DWORD ProcessIdOf(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed))
        return 0;
    return status.dwProcessId;
}

int Delete(const std::string& name)
{
    const char* step = nullptr;
    // DELETE is the only right DeleteService needs, so no wider access is requested.
    ScHandle service = OpenNamed(name, DELETE, step);
    if (!service) return Failed(step, GetLastError());
    if (!DeleteService(service.get())) return Failed("DeleteService", GetLastError());
    std::printf("[SC] DeleteService SUCCESS\n");
    return 0;
}

// Passes the words after the service name on to the service. ScMain has already checked that
// args[1] exists.
int Start(const std::vector<std::string>& args)
{
    const char* step = nullptr;
    // The query right is for the status printed after the start.
    ScHandle service = OpenNamed(args[1], SERVICE_START | SERVICE_QUERY_STATUS, step);
    if (!service) return Failed(step, GetLastError());
    std::vector<std::u16string> words;
    for (size_t i = 2; i < args.size(); ++i) words.push_back(Widen(args[i]));
    std::vector<LPCWSTR> argv;
    // Pointers are taken only once `words` is complete: a growing vector moves its strings, and
    // pointers taken earlier could dangle. `words` must also outlive the StartService call.
    for (const std::u16string& w : words) argv.push_back(w.c_str());
    if (!StartServiceW(service.get(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data()))
        return Failed("StartService", GetLastError());
    SERVICE_STATUS status{};
    // The service has been started by now, so the exit code is 0 whatever state this shows; it may
    // well still be starting.
    QueryServiceStatus(service.get(), &status);
    PrintStatus(args[1], status, ProcessIdOf(service.get()));
    return 0;
}

int Query(const std::string& name)
{
    const char* step = nullptr;
    ScHandle service = OpenNamed(name, SERVICE_QUERY_STATUS, step);
    if (!service) return Failed(step, GetLastError());
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) return Failed("QueryServiceStatus", GetLastError());
    PrintStatus(name, status, ProcessIdOf(service.get()));
    return 0;
}

int Control(const std::string& name, DWORD control)
{
    // Each control needs its own access right, and only that one is requested, so an account
    // allowed to stop a service but not to pause it can still stop it. Codes without a case below,
    // such as 128, use the right for user-defined controls.
    DWORD access = SERVICE_USER_DEFINED_CONTROL;
    if (control == SERVICE_CONTROL_STOP) access = SERVICE_STOP;
    if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) access = SERVICE_PAUSE_CONTINUE;
    if (control == SERVICE_CONTROL_INTERROGATE) access = SERVICE_INTERROGATE;
    const char* step = nullptr;
    ScHandle service = OpenNamed(name, access, step);
    if (!service) return Failed(step, GetLastError());
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), control, &status)) return Failed("ControlService", GetLastError());
    // The status is the one ControlService filled in. No process number is looked up, since the
    // handle was opened without the right to query.
    PrintStatus(name, status, 0);
    return 0;
}

// Checks the command line and picks the operation; args[0] is the operation itself. The argument
// counts are settled here, before Delete, Query, Control and Start run, because the calls index
// args[1] without looking.
int ScMain(const std::vector<std::string>& args)
{
    // Start arguments are the service's own, --help among them.
    if (!args.empty() && (IsHelpArgument(args[0]) || args[0] == "/?" || (args[0] != "start" && AsksForHelp(args))))
        return kUsage.Help();
    if (args.empty()) return kUsage.Wrong("name an operation");
    const std::string& command = args[0];
    static const char* const kOneName[] = {"delete", "query", "stop", "pause", "continue", "interrogate"};
    // These operations take exactly one name; start and control take more and are handled apart.
    const bool oneName = std::find(std::begin(kOneName), std::end(kOneName), command) != std::end(kOneName);
    // Goes before the count checks because Create does its own, with its own messages.
    if (command == "create") return Create(args);
    // Tested before the number of arguments, so a mistyped operation is reported as unknown rather
    // than as lacking a name.
    if (!oneName && command != "start" && command != "control") return kUsage.Wrong("unknown operation " + command);
    if (args.size() < 2) return kUsage.Wrong(command + " takes a service name");
    if (oneName && args.size() != 2) return kUsage.Wrong(command + " takes only a service name");
    if (command == "delete") return Delete(args[1]);
    if (command == "query") return Query(args[1]);
    if (command == "stop") return Control(args[1], SERVICE_CONTROL_STOP);
    if (command == "pause") return Control(args[1], SERVICE_CONTROL_PAUSE);
    if (command == "continue") return Control(args[1], SERVICE_CONTROL_CONTINUE);
    if (command == "interrogate") return Control(args[1], SERVICE_CONTROL_INTERROGATE);
    if (command == "start") return Start(args);
    // Only "control" can get here. Its code may also be a standard one: "control NAME 1" asks for
    // the same right and does the same as "stop NAME".
    DWORD code = 0;
    if (args.size() != 3) return kUsage.Wrong("control takes a service name and a control code");
    if (!ParseUnsigned(args[2], 0u, 0xFFFFFFFFu, &code, true)) return kUsage.Wrong("bad control code " + args[2]);
    return Control(args[1], code);
}

// Ties the word "sc" to ScMain; nothing else in the file refers to that function.
const PlatformToolRegistration registration("sc", "create, delete, start, stop and query services", ScMain);

}  // namespace
}  // namespace platform
