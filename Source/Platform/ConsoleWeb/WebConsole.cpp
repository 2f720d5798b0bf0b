/*
 * Answers the web front end's requests: page documents, the window model as JSON, a live stream of
 * that model, and input. Handle checks the token first and then routes by method and path. An
 * input post goes through Input to Perform, which turns its form fields into one driver or console
 * call and reports the outcome as JSON. What the input changed reaches the browser by the event
 * stream, which sends a fresh snapshot when the model's revision moves. Stop ends those streams,
 * so it has to run before anything waits for their threads.
 */
#include "Platform/ConsoleWeb/WebConsole.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "Platform/Base/Strings.h"
#include "Platform/ConsoleWeb/WebPage.h"
#include "Platform/Kernel/Time.h"
#include "Platform/Ui/Desktop.h"

namespace platform::consoleweb {
namespace {

// How often an idle event stream says it is alive (a gone peer is noticed then).
constexpr auto kKeepAlive = std::chrono::seconds(15);

const char kRefused[] = "403 Forbidden: open the console with the address (and its token) that "
                        "`platform console --web` printed.\n";

// Base 0 lets the page send the handle in decimal or with a 0x prefix: "0x1F" gives 31. A missing
// field, or text that is not a number, gives a null window.
HWND WindowOf(const std::map<std::string, std::string>& fields)
{
    const auto found = fields.find("hwnd");
    if (found == fields.end()) return nullptr;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(found->second.c_str(), nullptr, 0)));
}

std::string Field(const std::map<std::string, std::string>& fields, const char* name)
{
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

// A missing or non-numeric field reads as 0, so an "index" left out means index 0.
int Number(const std::map<std::string, std::string>& fields, const char* name)
{
    return std::atoi(Field(fields, name).c_str());
}

// Empty parts are dropped, so "/a//b/" gives a and b. A slash is always a separator here, so a
// name that contains one cannot be expressed.
std::vector<std::u16string> SplitPath(const std::string& text)
{
    std::vector<std::u16string> path;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, '/'))
        if (!part.empty()) path.push_back(Widen(part));
    return path;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The server sends "nosniff" with its answers, so a browser refuses a script or style sheet whose
// type is wrong. A page file with a new extension that needs its own type has to be added here.
const char* ContentType(const std::string& name)
{
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    return "application/octet-stream";
}

ui::DriverResult SheetButton(ui::Driver& ui, HWND sheet, const std::string& which)
{
    const std::pair<const char*, int> buttons[] = {{"back", PSBTN_BACK}, {"next", PSBTN_NEXT},
                                                   {"finish", PSBTN_FINISH}, {"ok", PSBTN_OK},
                                                   {"apply", PSBTN_APPLYNOW}, {"cancel", PSBTN_CANCEL},
                                                   {"help", PSBTN_HELP}};
    for (const auto& [name, id] : buttons)
        if (which == name) return ui.PressSheetButton(sheet, id);
    return ui::DriverResult::Fail("no sheet button \"" + which + "\"");
}

// "HH:MM" on the picker's own date, or "none".
ui::DriverResult ChooseTime(ui::Driver& ui, HWND picker, const std::string& value)
{
    if (value == "none") return ui.ChooseDateTime(picker, std::nullopt);
    // The -1 values fail the range check unless sscanf replaces both. "7:30" passes as well as
    // "07:30"; "24:00" does not.
    int hour = -1;
    int minute = -1;
    if (std::sscanf(value.c_str(), "%d:%d", &hour, &minute) != 2 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return ui::DriverResult::Fail("a time is HH:MM or none");
    SYSTEMTIME time{};
    // Only the time of day is replaced. A picker that shows no date starts from today's local
    // date, since an all-zero SYSTEMTIME holds no valid date.
    if (const auto shown = ui.DateTime(picker)) {
        time = *shown;
    } else {
        GetLocalTime(&time);
    }
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = 0;
    time.wMilliseconds = 0;
    return ui.ChooseDateTime(picker, time);
}

// An empty or absent part leaves its field unset rather than 0: "10..0.1" gives 10, unset, 0, 1,
// and "10.1" leaves the last two unset. Parts after the fourth are ignored.
ui::DriverResult EnterAddress(ui::Driver& ui, HWND control, const std::string& value)
{
    std::array<std::optional<int>, 4> fields;
    std::istringstream parts(value);
    std::string part;
    for (size_t i = 0; i < 4 && std::getline(parts, part, '.'); ++i)
        if (!part.empty()) fields[i] = std::atoi(part.c_str());
    return ui.EnterIpAddress(control, fields);
}

}  // namespace

// The console is held by reference and must outlive this object.
WebConsole::WebConsole(mmc::ConsoleHost& console, AccessToken token) : console_(console), token_(std::move(token)) {}

// The header decides alone when it is present: a wrong one is refused even if the query holds the
// right token. The query form serves requests that cannot carry a header of their own, such as an
// opened link or a browser's EventSource.
bool WebConsole::Authorised(const WebRequest& request) const
{
    const auto header = request.headers.find("x-console-token");
    if (header != request.headers.end()) return token_.Matches(header->second);
    const auto query = request.query.find("token");
    return query != request.query.end() && token_.Matches(query->second);
}

// The token check comes before routing, so an unauthorised caller gets the same 403 whether or not
// the path exists. The fixed paths are compared before the general lookup in Page, which would
// answer 404 for "/api/model".
WebResponse WebConsole::Handle(const WebRequest& request)
{
    if (!Authorised(request)) return WebResponse::Text(403, kRefused);
    if (request.method == "GET" || request.method == "HEAD") {
        if (request.path == "/" || request.path == "/index.html") return Page("index.html");
        if (request.path == "/api/model") {
            WebResponse response;
            response.contentType = "application/json";
            response.body = ui::Snapshot();
            return response;
        }
        if (request.path == "/api/events") return Events();
        if (request.path.size() > 1) return Page(request.path.substr(1));
        return WebResponse::Text(404, "not found\n");
    }
    if (request.method == "POST" && request.path == "/api/input") return Input(ParseFormFields(request.body));
    return WebResponse::Text(405, "method not allowed\n");
}

// Names are looked up only in the built-in list, never on disk, so a path such as "/../x" simply
// matches nothing. "/console.js" arrives here as "console.js".
WebResponse WebConsole::Page(const std::string& name) const
{
    for (const PageFile& file : PageFiles()) {
        if (file.name != name) continue;
        WebResponse response;
        response.contentType = ContentType(name);
        response.body = std::string(file.text);
        // The page's documents ask for each other with the token.
        if (name == "index.html") {
            // The 9 is the length of "{{token}}". The search goes on from the replaced spot, so
            // every occurrence is filled in.
            for (size_t at = response.body.find("{{token}}"); at != std::string::npos;
                 at = response.body.find("{{token}}", at))
                response.body.replace(at, 9, token_.Text());
        }
        return response;
    }
    return WebResponse::Text(404, "not found\n");
}

// Only builds the answer. The server runs the lambda later on the connection's own thread, and it
// uses this object, which must therefore outlive every open stream.
WebResponse WebConsole::Events()
{
    WebResponse response;
    response.events = [this](const EventWriter& write) {
        uint64_t seen = 0;
        while (!stopping_) {
            // The revision is taken before the snapshot. A change that falls between the two may
            // be sent twice, but it is not missed, because the next wait still compares against
            // the older revision.
            const uint64_t revision = ui::WaitForChange(seen, kKeepAlive);
            if (stopping_) return;
            // Each change sends the whole model: the page draws it anew.
            const bool sent = revision != seen ? write("data: " + ui::Snapshot() + "\n\n") : write(": alive\n\n");
            if (!sent) return;
            seen = revision;
        }
    };
    return response;
}

void WebConsole::Stop()
{
    // The flag has to be set before the wake-up; a stream woken first could find it still false
    // and go back to waiting.
    stopping_ = true;
    ui::Touch();  // wakes the event streams
}

// A refused or failed action answers 409 with the driver's reason, which is escaped because it can
// quote text from the request.
WebResponse WebConsole::Input(const std::map<std::string, std::string>& fields)
{
    const ui::DriverResult result = Perform(fields);
    WebResponse response;
    response.status = result ? 200 : 409;
    response.contentType = "application/json";
    response.body = result ? std::string("{\"ok\":true}") : "{\"ok\":false,\"error\":" + JsonString(result.error) + "}";
    return response;
}

// The lock is held for the whole action, because requests arrive on several connection threads.
// Fields an action doesn't use are ignored, and "on" and "add" count as set only when they are
// exactly "1".
ui::DriverResult WebConsole::Perform(const std::map<std::string, std::string>& fields)
{
    std::lock_guard<std::mutex> guard(inputLock_);
    ui::Driver& ui = console_.Ui();
    const std::string action = Field(fields, "action");
    const HWND window = WindowOf(fields);
    if (action == "open") return console_.Open(SplitPath(Field(fields, "path")));
    if (action == "expand") return console_.Expand(std::strtoll(Field(fields, "node").c_str(), nullptr, 0));
    if (action == "select") return console_.Select(std::strtoll(Field(fields, "node").c_str(), nullptr, 0));
    if (action == "task") return console_.RunTask(static_cast<size_t>(Number(fields, "index")));
    if (action == "row") return console_.SelectResult(Number(fields, "index"), Field(fields, "add") == "1");
    if (action == "click") return ui.Click(window);
    if (action == "focus") return ui.Focus(window);
    if (action == "enter") return ui.PressEnter(window);
    if (action == "escape") return ui.PressEscape(window);
    if (action == "type") return ui.Type(window, Widen(Field(fields, "text")));
    if (action == "check") return ui.SetChecked(window, Field(fields, "on") == "1");
    if (action == "choose") return ui.ChooseItem(window, Number(fields, "index"));
    if (action == "item") return ui.ClickListItem(window, Number(fields, "index"), Field(fields, "add") == "1");
    if (action == "empty") return ui.ClickListEmpty(window);
    if (action == "page") return ui.ChoosePage(window, Number(fields, "index"));
    if (action == "spin") return ui.Spin(window, Number(fields, "steps"));
    if (action == "time") return ChooseTime(ui, window, Field(fields, "value"));
    if (action == "ip") return EnterAddress(ui, window, Field(fields, "value"));
    if (action == "button") return SheetButton(ui, window, Field(fields, "which"));
    if (action == "answer") return ui.AnswerMessageBox(window, Number(fields, "id"));
    return ui::DriverResult::Fail("unknown action \"" + action + "\"");
}

}  // namespace platform::consoleweb
