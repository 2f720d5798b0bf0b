// `platform console`: the console host, driven by commands on standard input
// (one a line), for a person at a terminal and for scripts. Each command
// answers "ok ..." or "error: ..." on standard output.
#include <signal.h>

#include <iostream>
#include <sstream>

#include "Platform/Base/Strings.h"
#include "Platform/ConsoleWeb/WebFrontEnd.h"
#include "Platform/Kernel/Time.h"
#include "Platform/Mmc/ConsoleHost.h"
#include "Platform/Tools/CommandLine.h"
#include "Platform/Tools/Tool.h"
#include "Platform/Ui/Desktop.h"

namespace {

using platform::mmc::ConsoleHost;
using platform::ui::DriverResult;

// Reads commands line by line, turns each into a call on the console host or its window driver,
// and prints the outcome as text. ConsoleMain parses the options, starts the one ConsoleHost and
// then either hands it to RunCommands, which reads standard input until `quit` or the end of
// input, or to the web front end, which runs until a signal arrives. RunCommand does the dispatch;
// actions go through Report, which prints the answer and yields 0 or 1, and those numbers add up
// to the exit status. Handles and ids are printed in a form that later commands accept, so one
// command's output can feed the next.
const char kHelp[] =
    "commands (HWND as the model prints it, 0x...; ID a control id):\n"
    "  tree                      the scope tree, with each node's id\n"
    "  open NAME/NAME/...        expands the path and selects its last node\n"
    "  expand ID | select ID     a node of the tree\n"
    "  view                      the selected node's result view and tasks\n"
    "  task N | row N [add]      runs task N of the taskpad, selects result row N\n"
    "  snapins | status          the loaded snap-ins (About), the console's status\n"
    "  windows                   the open windows; model [HWND]: the window model as JSON\n"
    "  find HWND ID              the control ID inside HWND\n"
    "  click|focus|enter|escape HWND\n"
    "  type HWND TEXT            types TEXT into an edit in place of its text\n"
    "  check HWND on|off | choose HWND N | item HWND N [add] | page HWND N\n"
    "  ip HWND A.B.C.D (fields may be empty) | spin HWND STEPS | time HWND HH:MM|none\n"
    "  button HWND ok|cancel|apply|back|next|finish|help | answer HWND BUTTON-ID\n"
    "  clock MS                  moves the window timers' clock (it is then the console's)\n"
    "  quit\n";

// Base 0 lets the prefix decide: "0x1f4" and "500" give the same handle. Text with no leading
// number gives a null HWND.
HWND ParseWindow(const std::string& text)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(text.c_str(), nullptr, 0)));
}

// Writes the form that ParseWindow reads back. The longest result is "0x", 16 hex digits and the
// terminator, 19 bytes, so it fits the buffer.
std::string Hwnd(HWND window)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

// Prints a node before its children, two blanks deeper per level. The trailing " +" means not yet
// expanded, which says nothing about whether the node has children. The id comes first, in
// decimal, ready for `expand` and `select`.
void PrintTree(const platform::mmc::ScopeNodeInfo& node, int depth)
{
    std::cout << std::string(static_cast<size_t>(depth) * 2, ' ') << node.id << " " << platform::Narrow(node.name)
              << (node.selected ? " (selected)" : "") << (node.expanded ? "" : " +") << "\n";
    for (const auto& child : node.children) PrintTree(child, depth + 1);
}

// Empty parts are dropped, so "/A//B/" gives the same path as "A/B". A slash always separates;
// there is no way to quote one inside a name.
std::vector<std::u16string> SplitPath(const std::string& text)
{
    std::vector<std::u16string> path;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, '/'))
        if (!part.empty()) path.push_back(platform::Widen(part));
    return path;
}

// Returns the failure as a number (0 or 1) because RunCommands adds the results up.
int Report(const DriverResult& result)
{
    if (result) {
        std::cout << "ok\n";
        return 0;
    }
    std::cout << "error: " << result.error << "\n";
    return 1;
}

// Leaves out the parts that are empty, so a reader must go by the word that starts each line, not
// by its position. Tasks and rows are numbered from 0, and `task N` and `row N` pass N on
// unchanged.
void PrintView(const platform::mmc::ResultViewInfo& view)
{
    std::cout << "view " << view.kind << "\n";
    if (!view.address.empty()) std::cout << "address " << platform::Narrow(view.address) << "\n";
    if (!view.title.empty()) std::cout << "title " << platform::Narrow(view.title) << "\n";
    if (!view.text.empty()) std::cout << "text " << platform::Narrow(view.text) << "\n";
    for (size_t i = 0; i < view.tasks.size(); ++i)
        std::cout << "task " << i << " " << platform::Narrow(view.tasks[i].text) << " | "
                  << platform::Narrow(view.tasks[i].help) << "\n";
    if (!view.columns.empty()) {
        std::cout << "columns";
        for (const auto& column : view.columns) std::cout << " | " << platform::Narrow(column);
        std::cout << "\n";
    }
    for (size_t i = 0; i < view.rows.size(); ++i) {
        std::cout << "row " << i;
        for (const auto& text : view.rows[i]) std::cout << " | " << platform::Narrow(text);
        std::cout << "\n";
    }
}

// Lists top-level windows only; a control inside one is reached with `find`, which takes the
// handle printed first here.
void PrintWindows(platform::ui::Driver& ui)
{
    for (const HWND window : ui.TopLevelWindows()) {
        std::cout << Hwnd(window) << " " << platform::Narrow(ui.ClassName(window)) << " "
                  << platform::Narrow(ui.Text(window)) << (ui.Enabled(window) ? "" : " (disabled)") << "\n";
    }
}

// Runs one line and returns 0 when it went well, 1 when it failed. The line is split into the
// command, one word `a` and the rest `b`; what these two mean depends on the command.
int RunCommand(ConsoleHost& console, const std::string& line, bool* quit)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string a;
    std::string b;
    in >> a;
    // std::ws drops the blanks before `b`, but those inside and after it stay. That keeps the text
    // for `type` intact, and it means that words compared whole, such as "add" or "on", must end
    // the line exactly.
    std::getline(in >> std::ws, b);
    platform::ui::Driver& ui = console.Ui();
    // Worked out before the command is known; for commands that take no window the value is simply
    // not used.
    const HWND window = ParseWindow(a);
    // A blank line or a comment line gets no answer at all, so a script must not wait for one.
    if (command.empty() || command[0] == '#') return 0;
    if (command == "quit" || command == "exit") {
        *quit = true;
        return Report(DriverResult{});
    }
    if (command == "help") {
        std::cout << kHelp;
        return 0;
    }
    // Commands that only read, such as this one, `view` and `status`, print their data without an
    // "ok" line.
    if (command == "tree") {
        PrintTree(console.Tree(), 0);
        return 0;
    }
    // Node names may hold blanks, which the split above has cut at. For "open My Node/Child", `a`
    // is "My" and `b` is "Node/Child"; joined again they give the path {"My Node", "Child"}.
    if (command == "open") return Report(console.Open(SplitPath(a + (b.empty() ? "" : " " + b))));
    if (command == "expand") return Report(console.Expand(std::strtoll(a.c_str(), nullptr, 0)));
    if (command == "select") return Report(console.Select(std::strtoll(a.c_str(), nullptr, 0)));
    if (command == "view") {
        PrintView(console.View());
        return 0;
    }
    if (command == "task") return Report(console.RunTask(std::strtoull(a.c_str(), nullptr, 10)));
    // The row number is in `a`, so `b` is the whole word "add"; in `item` the window takes that
    // place and `b` has to be split once more.
    if (command == "row") return Report(console.SelectResult(std::atoi(a.c_str()), b == "add"));
    if (command == "status") {
        std::cout << "status " << platform::Narrow(console.Status()) << "\n";
        return 0;
    }
    if (command == "snapins") {
        for (const auto& snapin : console.Snapins())
            std::cout << "snapin " << platform::GuidToAnsi(snapin.clsid) << " | " << platform::Narrow(snapin.name)
                      << " | " << platform::Narrow(snapin.description) << " | " << platform::Narrow(snapin.provider)
                      << " | " << platform::Narrow(snapin.version) << "\n";
        return 0;
    }
    if (command == "windows") {
        PrintWindows(ui);
        return 0;
    }
    if (command == "model") {
        std::cout << (a.empty() ? platform::ui::Snapshot() : platform::ui::DescribeWindow(window)) << "\n";
        return 0;
    }
    // Answers on its own rather than through Report on success, because the "ok" line has to carry
    // the handle found.
    if (command == "find") {
        const HWND found = ui.Find(window, std::atoi(b.c_str()));
        if (!found) return Report(DriverResult::Fail("no control " + b + " there"));
        std::cout << "ok " << Hwnd(found) << "\n";
        return 0;
    }
    if (command == "click") return Report(ui.Click(window));
    if (command == "focus") return Report(ui.Focus(window));
    if (command == "enter") return Report(ui.PressEnter(window));
    if (command == "escape") return Report(ui.PressEscape(window));
    if (command == "type") return Report(ui.Type(window, platform::Widen(b)));
    // Anything other than exactly "on" clears the check.
    if (command == "check") return Report(ui.SetChecked(window, b == "on"));
    if (command == "choose") return Report(ui.ChooseItem(window, std::atoi(b.c_str())));
    if (command == "item") {
        std::istringstream rest(b);
        int index = 0;
        std::string add;
        rest >> index >> add;
        return Report(ui.ClickListItem(window, index, add == "add"));
    }
    if (command == "page") return Report(ui.ChoosePage(window, std::atoi(b.c_str())));
    if (command == "spin") return Report(ui.Spin(window, std::atoi(b.c_str())));
    if (command == "answer") return Report(ui.AnswerMessageBox(window, std::atoi(b.c_str())));
    if (command == "button") {
        const std::pair<const char*, int> buttons[] = {{"back", PSBTN_BACK},   {"next", PSBTN_NEXT},
                                                       {"finish", PSBTN_FINISH}, {"ok", PSBTN_OK},
                                                       {"apply", PSBTN_APPLYNOW}, {"cancel", PSBTN_CANCEL},
                                                       {"help", PSBTN_HELP}};
        // Names match exactly and in lower case; an unknown one fails here, before the sheet is
        // touched.
        for (const auto& [name, id] : buttons)
            if (b == name) return Report(ui.PressSheetButton(window, id));
        return Report(DriverResult::Fail("no sheet button \"" + b + "\""));
    }
    // A field left empty or missing stays nullopt, which keeps it apart from a typed 0: "1..3"
    // gives 1, nullopt, 3, nullopt. Text after a fourth dot is ignored.
    if (command == "ip") {
        std::array<std::optional<int>, 4> fields;
        std::istringstream parts(b);
        std::string part;
        for (size_t i = 0; i < 4 && std::getline(parts, part, '.'); ++i)
            if (!part.empty()) fields[i] = std::atoi(part.c_str());
        return Report(ui.EnterIpAddress(window, fields));
    }
    if (command == "time") {
        if (b == "none") return Report(ui.ChooseDateTime(window, std::nullopt));
        // A SYSTEMTIME needs a date as well, so today's local one is taken and only the time of
        // day replaced: "9:05" becomes today at 09:05:00.000.
        SYSTEMTIME now{};
        GetLocalTime(&now);
        int hour = 0;
        int minute = 0;
        if (std::sscanf(b.c_str(), "%d:%d", &hour, &minute) != 2)
            return Report(DriverResult::Fail("a time is HH:MM or none"));
        now.wHour = static_cast<WORD>(hour);
        now.wMinute = static_cast<WORD>(minute);
        now.wSecond = 0;
        now.wMilliseconds = 0;
        return Report(ui.ChooseDateTime(window, now));
    }
    if (command == "clock") {
        return ui.AdvanceClock(std::chrono::milliseconds(std::atoll(a.c_str()))) ? Report(DriverResult{})
                                                                                : Report(DriverResult::Fail("not settled"));
    }
    std::cout << "error: unknown command " << command << " (help lists them)\n";
    return 1;
}

// ConsoleMain appends kHelp to this text, so the usage covers both the options and the commands.
const char kUsage[] =
    "platform console [--server NAME] [--node-kind 1|2] < commands\n"
    "       platform console [--server NAME] [--node-kind 1|2] --web [ADDR:PORT] [--https]\n"
    "  --server NAME     the managed server (default this computer)\n"
    "  --node-kind 1|2   ISA's node: 1 a server's array, 2 an enterprise\n"
    "  --web serves the console to a browser (127.0.0.1 and a port the kernel chooses unless given) at the\n"
    "  address it prints, with its access token; HTTPS on any address but loopback (and with --https).\n";

// A failed command does not end the run; the remaining lines are still carried out. End of input
// works like `quit`.
int RunCommands(ConsoleHost& console)
{
    // Tells a driving program that the console has started. The flush here and after each command
    // matters when standard output is a pipe: left in the buffer, an answer would keep a program
    // waiting that sends its next command only after reading it.
    std::cout << "ready\n" << std::flush;
    int failures = 0;
    bool quit = false;
    std::string line;
    while (!quit && std::getline(std::cin, line)) {
        failures += RunCommand(console, line, &quit);
        std::cout << std::flush;
    }
    // Reduced to 0 or 1 because an exit status keeps only its low eight bits: 256 failures would
    // otherwise read as success.
    return failures ? 1 : 0;
}

int ConsoleMain(const std::vector<std::string>& args)
{
    const platform::CommandUsage usage("platform console", std::string(kUsage) + kHelp);
    platform::mmc::ConsoleOptions options;
    bool web = false;
    platform::consoleweb::WebFrontEndOptions webOptions;
    for (size_t i = 0; i < args.size(); ++i) {
        if (platform::IsHelpArgument(args[i])) return usage.Help();
        std::string value, reason;
        if (args[i] == "--server" || args[i] == "--node-kind") {
            // Copied first, because OptionValue is given the index itself and `args[i]` may be
            // another argument afterwards.
            const std::string name = args[i];
            if (!platform::OptionValue(args, &i, &value, &reason)) return usage.Wrong(reason);
            if (name == "--server") {
                options.server = platform::Widen(value);
            } else if (!platform::ParseUnsigned(value, 1, 2, &options.nodeKind)) {
                return usage.Wrong("bad value for --node-kind: " + value);
            }
        } else if (args[i] == "--web") {
            web = true;
            // The address is optional: the next argument is taken unless it starts with "--". With
            // "--web --https" the address keeps its default and --https is read as an option in
            // the next round.
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) webOptions.address = args[++i];
        } else if (args[i] == "--https") {
            webOptions.https = true;
        } else {
            return usage.Wrong("unknown option " + args[i]);
        }
    }
    // The web front end ends on these signals; every thread started from
    // here on leaves them to the wait below.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&endSignals, signal);
    // Must come before ConsoleHost::Start, since a thread inherits the mask of the one that
    // creates it, and sigwait needs the signals blocked. Without --web nothing waits for them, so
    // they stay unblocked and Ctrl+C still ends the process.
    if (web) pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string error;
    std::unique_ptr<ConsoleHost> console = ConsoleHost::Start(options, &error);
    if (!console) {
        std::cerr << "platform console: " << error << "\n";
        return 1;
    }
    // A status at this point is a notice, not a failure: the run goes on. It goes to standard
    // error so that standard output holds just the answers.
    if (!console->Status().empty()) std::cerr << "platform console: " << platform::Narrow(console->Status()) << "\n";
    int result = 0;
    if (web) {
        // The front end works on the console by reference. Being local to this block, it is
        // destroyed before the console is released below.
        auto frontEnd = platform::consoleweb::WebFrontEnd::Start(*console, webOptions, &error);
        if (!frontEnd) {
            std::cerr << "platform console: " << error << "\n";
            result = 1;
        } else {
            for (const std::string& line : frontEnd->Announcement()) std::cout << line << "\n";
            // The wait that follows may last indefinitely, so the address has to be out before it
            // begins.
            std::cout << std::flush;
            int signal = 0;
            sigwait(&endSignals, &signal);
            frontEnd->Stop();
        }
    } else {
        result = RunCommands(*console);
    }
    // Released by hand because the pointer would otherwise live until the return, after
    // CoUninitialize; the host's destructor still has snap-in objects to release, which needs COM.
    console.reset();
    CoUninitialize();
    return result;
}

// Constructing this object ties the name "console" to ConsoleMain, which nothing else here calls.
const platform::PlatformToolRegistration kRegistration("console",
                                                        "the management console, driven from standard input or a browser",
                                                        &ConsoleMain);

}  // namespace
