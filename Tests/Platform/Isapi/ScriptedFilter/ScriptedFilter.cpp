// A filter library of the tests, steered by a script: the file named by
// SCRIPTED_FILTER_SCRIPT, one line per notification kind:
//   preproc|raw|end STATUS [after N] [disable FLAGS] [write TEXT]
// STATUS is next, handled, finished, keep (finished, keeping the
// connection) or error; "after N": the first N calls answer next and do
// nothing else; "disable": flags (hex) turned off; "write": TEXT (with \r
// and \n) written to the client; raw blocks the script names are dropped
// (their length set to 0) when it says "drop". Every call is appended to the
// file named by SCRIPTED_FILTER_LOG: "PREPROC URL REMOTE_ADDR", "RAW LENGTH",
// "END", "SESSION".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "Platform/Isapi/HttpFilter.h"
#include "Platform/Windows.h"

#define FILTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Action {
    DWORD status = SF_STATUS_REQ_NEXT_NOTIFICATION;
    int after = 0;
    DWORD disable = 0;
    std::string write;
    bool drop = false;
};

std::mutex g_lock;
std::map<std::string, Action> g_script;
std::map<std::string, int> g_calls;

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            out += text[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void Load()
{
    const char* path = std::getenv("SCRIPTED_FILTER_SCRIPT");
    if (path == nullptr) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, status, word;
        if (!(words >> kind >> status)) continue;
        Action action;
        const std::map<std::string, DWORD> statuses = {{"next", SF_STATUS_REQ_NEXT_NOTIFICATION},
                                                       {"handled", SF_STATUS_REQ_HANDLED_NOTIFICATION},
                                                       {"finished", SF_STATUS_REQ_FINISHED},
                                                       {"keep", SF_STATUS_REQ_FINISHED_KEEP_CONN},
                                                       {"error", SF_STATUS_REQ_ERROR}};
        action.status = statuses.count(status) ? statuses.at(status) : SF_STATUS_REQ_ERROR;
        while (words >> word) {
            if (word == "after") words >> action.after;
            else if (word == "disable") words >> std::hex >> action.disable >> std::dec;
            else if (word == "drop") action.drop = true;
            else if (word == "write") {
                std::getline(words, action.write);
                action.write = Unescape(action.write.substr(action.write.find_first_not_of(' ')));
            }
        }
        g_script[kind] = action;
    }
}

void Log(const std::string& line)
{
    const char* path = std::getenv("SCRIPTED_FILTER_LOG");
    if (path == nullptr) return;
    std::lock_guard<std::mutex> guard(g_lock);
    std::ofstream(path, std::ios::app) << line << "\n";
}

std::string Variable(HTTP_FILTER_CONTEXT* pfc, const char* name)
{
    char buffer[2048] = {};
    DWORD size = sizeof buffer;
    if (!pfc->GetServerVariable(pfc, const_cast<LPSTR>(name), buffer, &size)) return "?";
    return buffer;
}

DWORD Act(HTTP_FILTER_CONTEXT* pfc, const std::string& kind, HTTP_FILTER_RAW_DATA* raw)
{
    Action action;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_script.count(kind)) return SF_STATUS_REQ_NEXT_NOTIFICATION;
        action = g_script[kind];
        if (g_calls[kind]++ < action.after) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    if (action.disable != 0) pfc->ServerSupportFunction(pfc, SF_REQ_DISABLE_NOTIFICATIONS, nullptr, action.disable, 0);
    if (!action.write.empty()) {
        DWORD bytes = static_cast<DWORD>(action.write.size());
        if (!pfc->WriteClient(pfc, action.write.data(), &bytes, 0)) return SF_STATUS_REQ_ERROR;
    }
    if (action.drop && raw != nullptr) raw->cbInData = 0;
    return action.status;
}

}  // namespace

FILTER_EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* version)
{
    Load();
    version->dwFilterVersion = HTTP_FILTER_REVISION;
    std::strcpy(version->lpszFilterDesc, "scripted test filter");
    version->dwFlags = SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RAW_DATA |
                       SF_NOTIFY_END_OF_NET_SESSION | SF_NOTIFY_END_OF_REQUEST | SF_NOTIFY_NONSECURE_PORT;
    return TRUE;
}

FILTER_EXPORT DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD type, LPVOID data)
{
    switch (type) {
    case SF_NOTIFY_PREPROC_HEADERS:
        Log("PREPROC " + Variable(pfc, "URL") + " " + Variable(pfc, "REMOTE_ADDR"));
        return Act(pfc, "preproc", nullptr);
    case SF_NOTIFY_SEND_RAW_DATA: {
        auto* raw = static_cast<HTTP_FILTER_RAW_DATA*>(data);
        Log("RAW " + std::to_string(raw->cbInData));
        return Act(pfc, "raw", raw);
    }
    case SF_NOTIFY_END_OF_REQUEST: Log("END"); return Act(pfc, "end", nullptr);
    case SF_NOTIFY_END_OF_NET_SESSION: Log("SESSION"); return SF_STATUS_REQ_NEXT_NOTIFICATION;
    default: return SF_STATUS_REQ_ERROR;
    }
}

FILTER_EXPORT BOOL TerminateFilter(DWORD)
{
    Log("TERMINATE");
    return TRUE;
}
