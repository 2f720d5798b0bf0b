// The scripted engine: answers each file from the table of its script, and
// records every call so that tests can see what the scanner asked.
#include "ScriptedEngine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "Interfaces/ScanEngine.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/Com.h"

namespace {

// Implements the engine's COM interface without scanning: init reads script.txt into a table keyed
// by whole file contents, and checkFile and cureFile both go through Scan, which reads the file,
// looks its content up and fills the result. All objects share one Shared state with the log, the
// hold counters and the violation count, and the exported C functions let a test read and steer
// it. The mutex in Shared guards everything there except the atomic violation count. The table
// belongs to one object and is filled by init without a lock, so init has to finish before scans
// start on that object.
struct Entry {
    LONG code = 0;
    std::string name;
    int delay = 0;
    bool hold = false;
};

struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::string log;
    bool released = false;
    int held = 0;
    int initHeld = 0;
    int objects = 0;
    // Atomic because Scan and uninit raise it without taking the lock.
    std::atomic<int> violations{0};

    // Takes the lock itself, so it must not be called by code that already holds it: std::mutex is
    // not recursive.
    void Log(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(lock);
        log += line + "\n";
    }
    // Waits for release while counted in `counter`.
    void Hold(int Shared::*counter)
    {
        std::unique_lock<std::mutex> guard(lock);
        ++(this->*counter);
        // Tests waiting in the Wait exports share this condition variable with the held scans, so
        // a single notify could wake the wrong thread.
        changed.notify_all();
        // If released is already true, this returns without giving up the lock, so the counter
        // rises and falls unseen and a waiting test does not notice that hold.
        changed.wait(guard, [this] { return released; });
        --(this->*counter);
    }
};

// A local static is built on first use, and only once even with several threads, so exports and
// objects may come in whatever order.
Shared& State()
{
    static Shared shared;
    return shared;
}

// ok tells only whether the file could be opened; an empty file is therefore readable and gives an
// empty string.
std::string ReadAll(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Upper case, without prefix or padding: flags 0xD70400 stand in the log as D70400.
std::string Hex(ULONG value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%X", value);
    return text;
}

}  // namespace

const GUID LIBID_ScriptedEngineLib = platform::MakeGuid("{6F1A4C2E-93B7-4D55-8E0A-3C1D2B4A5F60}");

class CScriptedEngine : public CComObjectRootEx<CComMultiThreadModel>,
                        public CComCoClass<CScriptedEngine, &CLSID_ScanEngine>,
                        public IScanEngine {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_NOT_AGGREGATABLE(CScriptedEngine)
    BEGIN_COM_MAP(CScriptedEngine)
    COM_INTERFACE_ENTRY(IScanEngine)
    END_COM_MAP()

    CScriptedEngine()
    {
        std::lock_guard<std::mutex> guard(State().lock);
        // The first object gets 1, and numbers are not used again, because nothing lowers the
        // count when an object goes.
        number_ = ++State().objects;
    }

    HRESULT init(const WCHAR* tempFolder, const WCHAR* basesFolder, ULONG threadCount, ULONG queueSize) override
    {
        (void)tempFolder;
        const std::string bases = platform::Narrow(basesFolder ? basesFolder : u"");
        // Logged before the script is opened, so that an init that fails for want of a script
        // still shows in the log.
        State().Log("init " + bases + " " + std::to_string(threadCount) + " " + std::to_string(queueSize));
        bool ok = false;
        const std::string script = ReadAll(platform::NativePath(std::u16string(basesFolder ? basesFolder : u"")) +
                                               "/script.txt",
                                           &ok);
        if (!ok) return static_cast<HRESULT>(0x8004025Cu);
        HRESULT answer = S_OK;
        bool holdInit = false;
        std::istringstream lines(script);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word == "init") {
                std::string code;
                words >> code;
                // Base 16 takes 8004025D with or without 0x. The code has to be there, as stoul
                // throws on an empty word.
                answer = static_cast<HRESULT>(std::stoul(code, nullptr, 16));
            } else if (word == "inithold") {
                holdInit = true;
            } else if (word == "count") {
                words >> info_.virusCount;
            } else if (word == "date") {
                words >> info_.year >> info_.month >> info_.day;
            } else if (word == "match") {
                std::string content;
                Entry entry;
                std::string hold;
                // Fields end at white space, so neither content nor name can contain any. "match
                // abc 1 Test.X 50 hold" gives a file holding exactly "abc" code 1 and name Test.X
                // after 50 ms and a release; a file with "abc" and a newline does not match.
                // Missing last words leave no delay and no hold.
                words >> content >> entry.code >> entry.name >> entry.delay >> hold;
                if (entry.name == "-") entry.name.clear();
                entry.hold = hold == "hold";
                // A later line for the same content replaces the earlier one. Nothing clears the
                // table, so a second init on the same object adds to it.
                table_[content] = entry;
            }
        }
        // Held after the whole script is read, so the place of the inithold line does not matter.
        // During a first init initialised_ is still false here, and getBasesInfo answers E_FAIL.
        if (holdInit) State().Hold(&Shared::initHeld);
        initialised_ = SUCCEEDED(answer);
        return answer;
    }

    HRESULT checkFile(BSTR filePath, EngineOptionsT* options, ULONG_PTR, EngineResultT* result, ULONG_PTR) override
    {
        return Scan("check", filePath, options, result);
    }
    HRESULT cureFile(BSTR filePath, ULONG_PTR, EngineOptionsT* options, ULONG_PTR, EngineResultT* result,
                     ULONG_PTR) override
    {
        return Scan("cure", filePath, options, result);
    }
    HRESULT getBasesInfo(EngineBasesInfoT* info) override
    {
        if (!info) return E_POINTER;
        if (!initialised_) return E_FAIL;
        *info = info_;
        return S_OK;
    }
    HRESULT uninit() override
    {
        // Misuse is counted and not refused, so the caller under test carries on and the test asks
        // for the count afterwards.
        if (busy_.load() != 0) ++State().violations;
        // Nothing resets this, so a scan after uninit counts as a violation even if init was
        // called again.
        uninitialised_ = true;
        State().Log("uninit " + std::to_string(number_));
        return S_OK;
    }

private:
    HRESULT Scan(const char* kind, BSTR filePath, EngineOptionsT* options, EngineResultT* result)
    {
        if (!result || !options) return E_POINTER;
        // Raised only after the pointer checks, so that their early return does not leave the
        // object counted as busy.
        ++busy_;
        if (uninitialised_) ++State().violations;
        bool ok = false;
        const std::string content = ReadAll(platform::NativePath(std::u16string(filePath ? filePath : u"")), &ok);
        // Logged before the delay and the hold, so a test can see which file a held scan is about.
        State().Log(std::string(kind) + " " + Hex(options->flags) + " " + content);
        Entry entry;
        const auto it = table_.find(content);
        // An unreadable file gets -1 and a file without an entry keeps code 0; the call returns
        // S_OK for both.
        if (!ok) entry.code = -1;
        else if (it != table_.end()) entry = it->second;
        // The sleep holds no lock, so other scans and the exports go on meanwhile.
        if (entry.delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(entry.delay));
        if (entry.hold) State().Hold(&Shared::held);
        result->code = entry.code;
        std::snprintf(result->virusName, sizeof(result->virusName), "%s", entry.name.c_str());
        State().Log("done " + std::to_string(number_));
        --busy_;
        return S_OK;
    }

    int number_ = 0;
    std::map<std::string, Entry> table_;
    EngineBasesInfoT info_{};
    bool initialised_ = false;
    std::atomic<bool> uninitialised_{false};
    std::atomic<int> busy_{0};
};

extern "C" {

// The length returned leaves out the terminating null, so a log of 10 bytes needs a buffer of 11.
// A null buffer or size 0 asks for the length alone.
__attribute__((visibility("default"))) int ScriptedEngineLog(char* buffer, int size)
{
    std::lock_guard<std::mutex> guard(State().lock);
    if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", State().log.c_str());
    return static_cast<int>(State().log.size());
}

__attribute__((visibility("default"))) void ScriptedEngineRelease()
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().released = true;
    State().changed.notify_all();
}

__attribute__((visibility("default"))) void ScriptedEngineArm()
{
    std::lock_guard<std::mutex> guard(State().lock);
    // A held thread looks at released again when it wakes, so arming before it has woken keeps it
    // held.
    State().released = false;
}

__attribute__((visibility("default"))) int ScriptedEngineWaitHeld(int count, int milliseconds)
{
    std::unique_lock<std::mutex> guard(State().lock);
    // held counts the scans waiting at this moment, not those that ever waited. wait_for returns
    // the condition's last value, so 0 means that the time ran out first.
    return State().changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                    [count] { return State().held >= count; })
               ? 1
               : 0;
}

__attribute__((visibility("default"))) int ScriptedEngineWaitInitHeld(int milliseconds)
{
    std::unique_lock<std::mutex> guard(State().lock);
    return State().changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                    [] { return State().initHeld >= 1; })
               ? 1
               : 0;
}

__attribute__((visibility("default"))) int ScriptedEngineViolations() { return State().violations.load(); }

}  // extern "C"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_ScanEngine, CScriptedEngine)
END_OBJECT_MAP()

UBRA_COM_DLL_SERVER(_Module, ObjectMap, nullptr)
