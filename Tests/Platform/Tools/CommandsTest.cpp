// Every program of build/bin, and every sub-command of `platform`, as a user
// meets it: -h and --help print the usage on standard output and exit 0; a
// wrong argument prints "COMMAND: REASON" and the usage on standard error,
// exits 2 and does nothing.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestRoot.h"

namespace {

// Runs programs through a shell command line and holds their exit status and both output streams
// against the conventions for help and for wrong arguments. Programs() lists what to run and the
// name each gives itself; it is extended by the sub-commands that SubCommands() reads out of the
// help text of `platform`, so a new one is tested as soon as it is listed there. The sweeps end
// with ExpectUntouched, which looks in the test's root for traces of a command that did some work.
// Quote is for the shell, and its text must not hold a single quote.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct Outcome {
    // Neither 0 nor 2, so an Outcome that was never filled in passes no check.
    int status = -1;
    std::string out;
    std::string err;
};

// A newline at the end adds no empty line and an empty text gives none: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Commands : public testsupport::PlatformTest {
protected:
    // Runs a program of build/bin with these arguments (a shell word list),
    // bounded in time: a command that took a wrong argument for a right one
    // and started serving would otherwise hold the test.
    Outcome Run(const std::string& program, const std::string& arguments)
    {
        // Standard error goes through a file of its own so that the tests can tell it from
        // standard output. Each run overwrites the file.
        const std::string errors = root_ / "stderr.txt";
        Outcome outcome;
        // The arguments are left unquoted for the shell to split, so quotes inside them work:
        // `--count ''` passes an empty value. The change of directory keeps relative file names
        // inside the root, and /dev/null gives a command that reads its input an immediate end.
        // When the time is up, timeout exits with 124, which no test here accepts.
        outcome.status = testsupport::RunCommand("cd " + Quote(root_.path()) + " && timeout 30 " +
                                                     Quote(testsupport::ProgramPath(program)) + " " + arguments +
                                                     " 2>" + Quote(errors) + " </dev/null",
                                                 &outcome.out);
        outcome.err = testsupport::ReadFile(errors);
        return outcome;
    }

    // The sub-commands that `platform --help` lists.
    std::vector<std::string> SubCommands()
    {
        std::vector<std::string> names;
        const Outcome help = Run("platform", "--help");
        for (const std::string& line : Lines(help.out)) {
            // Only lines indented by two spaces name a sub-command; the usage and other text are
            // skipped.
            if (line.rfind("  ", 0) != 0) continue;
            // For "  reg  text" the search from 2 finds the space at 5, and substr(2, 3) gives
            // "reg". Without a space after the name, `end` is npos and substr takes the rest of
            // the line.
            const size_t end = line.find(' ', 2);
            names.push_back(line.substr(2, end - 2));
        }
        return names;
    }

    // Nothing a refused command line may leave: a registry, a service, a log.
    void ExpectUntouched(const std::string& what)
    {
        // Looks for particular files and does not ask for an empty root, as Run itself leaves
        // stderr.txt there.
        for (const char* left : {"registry.txt", "services", "eventlog/Application.log", "webproxy.log"}) {
            EXPECT_FALSE(testsupport::FileExists(root_ / left)) << what << " left " << left;
        }
    }
};

struct Program {
    std::string program;  // in build/bin
    std::string prefix;   // the sub-command's name
    std::string name;     // as it names itself in its messages
};

// With an empty list the result is just the programs of build/bin, which is what the check against
// the build's list needs.
std::vector<Program> Programs(const std::vector<std::string>& subCommands)
{
    std::vector<Program> programs = {{"platform", "", "platform"},
                                     {"ubrasvc", "", "ubrasvc"},
                                     {"ubrasign", "", "ubrasign"},
                                     {"firewall_bench", "", "firewall_bench"},
                                     {"webproxy_bench", "", "webproxy_bench"},
                                     {"scanner_bench", "", "scanner_bench"},
                                     {"history_bench", "", "history_bench"},
                                     {"httpparser_bench", "", "httpparser_bench"},
                                     {"remote_bench", "", "remote_bench"}};
    // For "sc" this is {"platform", "sc", "platform sc"}: the program to run, its first argument,
    // and the two words with which its messages begin.
    for (const std::string& sub : subCommands) programs.push_back({"platform", sub, "platform " + sub});
    return programs;
}

TEST_F(Commands, PlatformListsItsSubCommands)
{
    const std::vector<std::string> listed = SubCommands();
    const std::set<std::string> names(listed.begin(), listed.end());
    // These names are fixed here because the other tests take theirs from the help text and would
    // silently pass over a sub-command that dropped out of it.
    for (const char* known : {"console", "eventlog", "firewall", "msgtable", "perf", "reg", "regsvr", "sc", "webproxy"}) {
        EXPECT_EQ(names.count(known), 1u) << known;
    }
}

// build/bin holds the user's programs only (the tests' helpers go to
// build/tests), and each of them is one that the tests below run. The build
// lists what it puts there: the folder may still hold what older builds left.
TEST_F(Commands, EveryProgramOfTheBuildIsOneTheTableCovers)
{
    std::set<std::string> covered;
    for (const Program& p : Programs({})) covered.insert(p.program);
    const std::vector<std::string> built = Lines(testsupport::ReadFile(testsupport::BuildDir() + "/tests/user-programs.txt"));
    ASSERT_GT(built.size(), 1u);
    for (const std::string& program : built) {
        EXPECT_EQ(covered.count(program), 1u)
            << program << ": a test helper goes to build/tests, a program of the user into Programs()";
    }
    // The loop finds built programs that the table lacks. Equal counts then show the other
    // direction, that the table names no program the build does not make, as long as the build
    // lists none twice.
    EXPECT_EQ(built.size(), covered.size());
}

TEST_F(Commands, HelpGoesToStandardOutputAndExitsZero)
{
    for (const Program& p : Programs(SubCommands())) {
        for (const char* help : {"--help", "-h"}) {
            // For a whole program the prefix is empty, and the shell drops the extra space this
            // leaves.
            const Outcome outcome = Run(p.program, p.prefix + " " + help);
            EXPECT_EQ(outcome.status, 0) << p.name << " " << help << "\n" << outcome.err;
            // The usage must begin the output and carry the full name, so `platform sc --help` has
            // to print the usage of sc and not that of platform.
            EXPECT_EQ(outcome.out.rfind("usage: " + p.name, 0), 0u) << p.name << " " << help << "\n" << outcome.out;
            EXPECT_EQ(outcome.err, "") << p.name << " " << help;
        }
    }
    ExpectUntouched("--help");
}

TEST_F(Commands, AnUnknownOptionIsRefusedWithAReasonAndTheUsage)
{
    for (const Program& p : Programs(SubCommands())) {
        const Outcome outcome = Run(p.program, p.prefix + " --no-such-option");
        const std::vector<std::string> lines = Lines(outcome.err);
        EXPECT_EQ(outcome.status, 2) << p.name << "\n" << outcome.err;
        EXPECT_EQ(outcome.out, "") << p.name;
        // The two lines are indexed below, so fewer must stop the test here.
        ASSERT_GE(lines.size(), 2u) << p.name << "\n" << outcome.err;
        EXPECT_EQ(lines[0].rfind(p.name + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("--no-such-option"), std::string::npos) << "the reason names it: " << lines[0];
        EXPECT_EQ(lines[1].rfind("usage: " + p.name, 0), 0u) << lines[1];
    }
    ExpectUntouched("an unknown option");
}

struct WrongCase {
    std::string program;
    std::string arguments;
    std::string reason;  // the first line of standard error
};

TEST_F(Commands, WrongArgumentsAreRefusedWithTheirReason)
{
    // The single quotes keep backslashes and spaces from the shell. ' 5' thus arrives with its
    // space, and the reason shows two spaces before the 5: one from the message, one from the
    // value. An empty value leaves the reason ending in a space. Some values fail by form, such as
    // 1x, and others by range, such as an interval of 0.
    const WrongCase cases[] = {
        {"platform", "", "platform: name a command"},
        {"platform", "frobnicate", "platform: unknown command frobnicate"},
        {"platform", "sc", "platform sc: name an operation"},
        {"platform", "sc query", "platform sc: query takes a service name"},
        {"platform", "sc query a b", "platform sc: query takes only a service name"},
        {"platform", "sc control svc 12z", "platform sc: bad control code 12z"},
        {"platform", "sc create svc", "platform sc: create needs binPath= PATH"},
        {"platform", "sc create svc binPath= /bin/true start= sometimes",
         "platform sc: unknown value of type=, start= or error="},
        {"platform", "reg", "platform reg: name an operation: QUERY, ADD, DELETE or EXPORT"},
        {"platform", "reg add 'HKLM\\Software\\T' /v n /t REG_DWORD /d 1x /f",
         "platform reg: \"1x\" is no REG_DWORD data"},
        {"platform", "reg add 'HKLM\\Software\\T' /v n /t REG_QWORD /d -1 /f",
         "platform reg: \"-1\" is no REG_QWORD data"},
        {"platform", "reg export 'HKLM\\Software'", "platform reg: EXPORT takes a key name and a file name"},
        {"platform", "regsvr", "platform regsvr: name a library"},
        {"platform", "console --node-kind 3", "platform console: bad value for --node-kind: 3"},
        {"platform", "console --node-kind 1x", "platform console: bad value for --node-kind: 1x"},
        {"platform", "console --server", "platform console: --server needs a value"},
        {"platform", "eventlog --source", "platform eventlog: --source needs a value"},
        {"platform", "eventlog Application System", "platform eventlog: one log at a time: System"},
        {"platform", "eventlog ../secrets", "platform eventlog: \"../secrets\" is not a log name"},
        {"platform", "perf --interval 1x", "platform perf: bad value for --interval: 1x"},
        {"platform", "perf --interval 0", "platform perf: bad value for --interval: 0"},
        {"platform", "perf --interval 1 --count ''", "platform perf: bad value for --count: "},
        {"platform", "perf --count 3", "platform perf: --count needs --interval"},
        {"platform", "perf register", "platform perf: register takes one LIBRARY"},
        {"platform", "msgtable show", "platform msgtable: show takes one FILE"},
        {"platform", "firewall --threads 2x", "platform firewall: bad value for --threads: 2x"},
        {"platform", "firewall --max-connections 0", "platform firewall: bad value for --max-connections: 0"},
        {"platform", "firewall --socks", "platform firewall: --socks needs a value"},
        {"platform", "firewall --install --service", "platform firewall: one of --install, --uninstall and --service at a time"},
        {"platform", "webproxy --listen", "platform webproxy: unknown or incomplete argument: --listen"},
        {"ubrasvc", "-RegServerX", "ubrasvc: unknown switch -RegServerX"},
        {"ubrasvc", "-Service now", "ubrasvc: one switch at a time; \"now\" follows -Service"},
        {"ubrasign", "", "ubrasign: name a command: genkey, public, text, sign, countersign, filesign, verify"},
        {"ubrasign", "frobnicate", "ubrasign: unknown command frobnicate"},
        {"ubrasign", "sign --private", "ubrasign: --private needs a value"},
        {"ubrasign", "genkey --idx a", "ubrasign: unknown option --idx of genkey"},
        {"ubrasign", "verify", "ubrasign: name one file to verify"},
        {"firewall_bench", "2x", "firewall_bench: bad number of rounds: 2x"},
        {"firewall_bench", "0", "firewall_bench: bad number of rounds: 0"},
        {"webproxy_bench", "1 2", "webproxy_bench: one number of runs at most"},
        {"history_bench", "--rounds ' 5'", "history_bench: bad value for --rounds:  5"},
        {"httpparser_bench", "--rounds 5x", "httpparser_bench: bad value for --rounds: 5x"},
        {"scanner_bench", "--rounds", "scanner_bench: --rounds needs a value"},
        {"remote_bench", "--calls 99", "remote_bench: bad value for --calls: 99"},
        {"remote_bench", "--size -1", "remote_bench: bad value for --size: -1"},
    };
    for (const WrongCase& c : cases) {
        const Outcome outcome = Run(c.program, c.arguments);
        const std::vector<std::string> lines = Lines(outcome.err);
        EXPECT_EQ(outcome.status, 2) << c.program << " " << c.arguments << "\n" << outcome.err;
        // The usage must not appear here, so that a script reading the output does not take it for
        // a result.
        EXPECT_EQ(outcome.out, "") << c.program << " " << c.arguments;
        ASSERT_GE(lines.size(), 2u) << c.program << " " << c.arguments << "\n" << outcome.err;
        // The whole line is compared, so a change to a message's wording has to be made in the
        // table too.
        EXPECT_EQ(lines[0], c.reason);
        // Only the start is checked, because a WrongCase does not hold the name the program gives
        // itself, as a Program does.
        EXPECT_EQ(lines[1].rfind("usage: ", 0), 0u) << lines[1];
    }
    // Cases such as `sc create` and `reg add` would write to the root if they acted before
    // checking their arguments. The check comes once, after all cases, so a failure here does not
    // tell which of them left the file.
    ExpectUntouched("a wrong argument");
}

}  // namespace
