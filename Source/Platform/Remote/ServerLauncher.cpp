/*
 * Starts the server registered for a class, either as a service or as a program of its own.
 * LaunchServer reads the registration and picks the route; both routes split their arguments with
 * SplitCommandLine. Success means that the start was accepted, not that the server already answers
 * for its class. Only the program route uses the LaunchedServer, whose ended flag is set once the
 * process exits.
 */
#include "Platform/Remote/ServerLauncher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/ComApi.h"
#include "Platform/Com/ComRegistry.h"
#include "Platform/Remote/EndpointNames.h"
#include "Platform/Services/Services.h"
#include "Platform/Internal/Posix.h"

extern char** environ;

namespace platform::remote {
namespace {

constexpr DWORD kServiceAlreadyRunning = 1056;

// "quoted parts" and plain words.
std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Tells an empty quoted word from no word at all: "" yields one empty argument, while a run of
    // blanks yields none.
    bool any = false;
    for (char c : line) {
        if (c == '"') {
            // Quotes toggle and are dropped, without ending the word: "a b"c d gives the words a
            // bc and d. There is no escape for a quote, and an unclosed one runs to the end of the
            // line.
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

HRESULT StartNamedService(const std::u16string& name, const std::u16string& parameters)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return HRESULT_FROM_WIN32(GetLastError());
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START);
    if (!service) {
        // Saved before the handle is closed, since that call may change the last error.
        const DWORD error = GetLastError();
        CloseServiceHandle(manager);
        return HRESULT_FROM_WIN32(error);
    }
    std::vector<std::u16string> words;
    for (const std::string& word : SplitCommandLine(Narrow(parameters))) words.push_back(Widen(word));
    // Holds pointers into words, so it is filled only after words is complete; growing words later
    // could leave them dangling.
    std::vector<LPCWSTR> argv;
    for (const auto& word : words) argv.push_back(word.c_str());
    const BOOL started = StartServiceW(service, static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data());
    const DWORD error = started ? 0 : GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // A service that already runs is what the caller wanted, so this error counts as success.
    if (!started && error != kServiceAlreadyRunning) return HRESULT_FROM_WIN32(error);
    return S_OK;
}

HRESULT StartProgram(const std::u16string& commandLine, LaunchedServer& launched)
{
    std::vector<std::string> words = SplitCommandLine(Narrow(commandLine));
    if (words.empty()) return CO_E_SERVER_EXEC_FAILURE;
    // Only the program's path is converted; the arguments pass as registered. posix_spawn does not
    // search PATH, so this has to be a usable path.
    words[0] = NativePath(words[0]);
    words.push_back("-Embedding");
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The server outlives this client and must not hold its output open.
    const std::string folder = AccountFolder(geteuid(), true);
    const std::string log = folder.empty() ? std::string("/dev/null") : folder + "/servers.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Has to follow the opening of descriptor 1, as the actions run in order and this sends errors
    // to the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own detaches the server from the client's terminal, so an interrupt typed
    // there does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return CO_E_SERVER_EXEC_FAILURE;
    // The detached thread captures this copy and not launched, which belongs to the caller and may
    // be gone when the server exits.
    auto ended = launched.ended;
    std::thread([pid, ended] {
        int status = 0;
        // Collects the exit status, without which the ended child would remain as a zombie.
        posix::RetryOnEintr([&] { return waitpid(pid, &status, 0); });
        ended->store(true);
    }).detach();
    return S_OK;
}

}  // namespace

HRESULT LaunchServer(REFCLSID clsid, LaunchedServer& launched)
{
    const std::u16string classKey = u"CLSID\\" + GuidToString(clsid);
    std::u16string appId;
    std::u16string service;
    // A service named through the AppID takes precedence over LocalServer32. If it fails to start,
    // that error is returned and the program is not tried.
    if (ReadClassesRootString(classKey, u"AppID", appId) &&
        ReadClassesRootString(u"AppID\\" + appId, u"LocalService", service) && !service.empty()) {
        std::u16string parameters;
        // The parameters are optional, so the result of this read is not checked.
        ReadClassesRootString(u"AppID\\" + appId, u"ServiceParameters", parameters);
        return StartNamedService(service, parameters);
    }
    std::u16string commandLine;
    if (ReadClassesRootString(classKey + u"\\LocalServer32", nullptr, commandLine) && !commandLine.empty())
        return StartProgram(commandLine, launched);
    // Registered as a local server, but with nothing that could be started.
    if (ClassesRootKeyExists(classKey + u"\\LocalServer32")) return CO_E_SERVER_EXEC_FAILURE;
    // Reached when the class has no LocalServer32 key, which sets it apart from a registration
    // that names nothing to start.
    return REGDB_E_CLASSNOTREG;
}

}  // namespace platform::remote
