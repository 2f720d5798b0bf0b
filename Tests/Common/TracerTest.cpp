/*
 * Drives the tracer end to end in a fresh folder and reads back what reached the log file, the
 * event log and the captured debugger output. Tests initialise it with a name and default flags,
 * then write through a trace record or directly. The tracer is shared by the whole module, so the
 * fixture closes it after each test to let the next one initialise its own. File lines start with
 * a time stamp that cannot be predicted; helpers check its shape and compare the rest exactly. The
 * rotation tests reach the size limit by resizing the log instead of writing megabytes.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Common/TraceRecord.h"
#include "Common/Tracer.h"
#include "TracerFixture.h"

namespace {

namespace fs = std::filesystem;

// Printed as a signed number this is -1056243709, and its facility, 0x10B, is 267; the expected
// lines below contain both.
constexpr HRESULT kNotReady = static_cast<HRESULT>(0xC10B0003);

// Goes through a record and not straight to the tracer, so the location prefix and the facility
// taken from the code are covered too. The text arrives as "Watchdog1.cpp(42) watchdog not ready"
// unless TRACE_SHORT drops the prefix.
void EmitNotReady(DWORD flags)
{
    CTraceRecord record;
    record.SetLocation(CTraceLocation("C:\\src\\Kernel\\Watchdog1.cpp", 42))
        .SetCode(kNotReady)
        .SetLevel(TRACE_LEVEL_ERROR)
        .SetFlags(flags)
        .AppendText(u"watchdog not ready");
    record.Emit();
}

// "dd/mm/yyyy<TAB>hh:mm:ss<TAB>": the stamp that starts every file line.
bool IsStamp(const std::string& text)
{
    const std::string shape = "00/00/0000\t00:00:00\t";
    if (text.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        // A '0' in the shape accepts any digit, other characters only themselves. The cast is
        // needed because isdigit is undefined for negative char values. Only the form counts:
        // 99/99/9999 would pass.
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    }
    return true;
}
// Ten characters of date, a tab, eight of time and a tab; it has to stay equal to the length of
// the shape in IsStamp.
constexpr size_t kStampSize = 20;

// The lines of a log, each without its stamp; "<no stamp>" where one lacks it.
std::vector<std::string> Unstamped(const std::string& log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find("\r\n", start);
        // The CR LF stays with its line so that callers can check it too. A last piece without one
        // runs to the end of the log.
        end = end == std::string::npos ? log.size() : end + 2;
        std::string line = log.substr(start, end - start);
        lines.push_back(IsStamp(line) ? line.substr(kStampSize) : "<no stamp>" + line);
        start = end;
    }
    return lines;
}

// The whole log is this one line after its stamp.
bool IsOneLine(const std::string& log, const std::string& rest)
{
    // The length is compared first: it rules out further lines and keeps substr from throwing on a
    // log shorter than the stamp.
    return log.size() == kStampSize + rest.size() && IsStamp(log) && log.substr(kStampSize) == rest;
}

class TracerTest : public TracerFixture {};

TEST_F(TracerTest, WritesNothingBeforeInit)
{
    // Writing without a tracer counts as success, so callers need not know whether tracing is on.
    EXPECT_EQ(WriteLine(0x33, u"early"), S_OK);
    EXPECT_EQ(DebugOutput(), "");
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(testsupport::FileExists(root_ / "ubrabr.log"));
}

TEST_F(TracerTest, InitCreatesTheLogEvenWhenTheDefaultsLeaveItOut)
{
    // The file is made whatever the defaults say, since a single record can still ask for it with
    // its own flags.
    ASSERT_EQ(CTracer::Init(u"ubrabr", TRACE_TO_EVENTLOG, u"UBRA"), S_OK);
    EXPECT_TRUE(testsupport::FileExists(root_ / "ubrabr.log"));
    EXPECT_EQ(Log("ubrabr"), "");
    EXPECT_EQ(CTracer::Init(u"other", TRACE_TO_FILE, u"UBRA"), S_OK);  // already initialised: kept
    EXPECT_FALSE(testsupport::FileExists(root_ / "other.log"));
}

// Where one record goes, by the tracer's defaults and the record's own flags.
struct DestinationCase {
    // The defaults apply to a record whose flags are 0; other flags replace them instead of adding
    // to them. Bit 0x01 is the file, 0x02 the event log, 0x10 the debugger and 0x20 the short
    // form.
    DWORD defaults;
    DWORD flags;
    const char* fileLine;  // the whole log after its stamp, or null for none
    bool toEventLog;
    const char* debuggerLine;  // exact, or null
};

// The flags are printed in decimal, so the case 0x02 with 0x31 shows as "defaults 2 flags 49".
void PrintTo(const DestinationCase& c, std::ostream* out) { *out << "defaults " << c.defaults << " flags " << c.flags; }

class DestinationTest : public TracerFixture, public ::testing::WithParamInterface<DestinationCase> {};

// All three outputs are looked at in each case, so a line that also reaches a destination it
// should not fails the test.
TEST_P(DestinationTest, RecordReachesExactlyItsDestinations)
{
    const DestinationCase& c = GetParam();
    ASSERT_EQ(CTracer::Init(u"ubrahttp", c.defaults, u"UBRA"), S_OK);
    EmitNotReady(c.flags);

    const std::string log = Log("ubrahttp");
    if (c.fileLine == nullptr) {
        EXPECT_EQ(log, "");
    } else {
        EXPECT_TRUE(IsOneLine(log, c.fileLine)) << log;
    }
    const auto events = Events();
    if (c.toEventLog) {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].source, "UBRA");
        EXPECT_EQ(events[0].eventId, 0xC10B0003u);
        EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(events[0].category, 0);
        ASSERT_EQ(events[0].strings.size(), 1u);
        // Level and code are not repeated in the string, as the event type and id already carry
        // them.
        EXPECT_EQ(events[0].strings[0], u"Watchdog1.cpp(42) watchdog not ready");
    } else {
        EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(DebugOutput(), c.debuggerLine != nullptr ? c.debuggerLine : "");
}

// In the file the short form drops code, facility and location; in the debugger line it drops the
// location only. A debugger line ends with LF alone, a file line with CR LF.
INSTANTIATE_TEST_SUITE_P(
    Flags, DestinationTest,
    ::testing::Values(
        // Defaults of most deliverables: the event log only.
        DestinationCase{0x02, 0x00, nullptr, true, nullptr},
        // The HTTP rules' verdict lines: short file line and debugger, no event.
        DestinationCase{0x02, 0x31, "ERROR\twatchdog not ready\r\n", false,
                        "     ERROR -1056243709  267 watchdog not ready\n"},
        // The long form carries the code as a signed number and the facility.
        DestinationCase{0x02, 0x01, "ERROR\t-1056243709\t267\tWatchdog1.cpp(42) watchdog not ready\r\n", false,
                        nullptr},
        DestinationCase{0x12, 0x00, nullptr, true,
                        "     ERROR -1056243709  267 Watchdog1.cpp(42) watchdog not ready\n"},
        // Defaults without a destination silence the tracer, whatever the record asks.
        DestinationCase{0x00, 0x31, nullptr, false, nullptr}, DestinationCase{0x00, 0x00, nullptr, false, nullptr},
        DestinationCase{0x20, 0x33, nullptr, false, nullptr}));

// Level names in the file and event types in the event log.
struct LevelCase {
    LONG level;
    const char* name;
    WORD eventType;
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << "level " << c.level; }

class LevelTest : public TracerFixture, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, NameAndEventType)
{
    const LevelCase& c = GetParam();
    ASSERT_EQ(CTracer::Init(u"updater", TRACE_TO_EVENTLOG, u"UBRA"), S_OK);
    // The record's own flags send the same line to the file and the event log, though the defaults
    // name the event log only.
    ASSERT_EQ(WriteLine(TRACE_TO_FILE | TRACE_TO_EVENTLOG | TRACE_SHORT, u"text", c.level), S_OK);
    EXPECT_TRUE(IsOneLine(Log("updater"), std::string(c.name) + "\ttext\r\n")) << Log("updater");
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, c.eventType);
    EXPECT_EQ(CTracer::LevelName(c.level), platform::Widen(c.name));
}

// The values sit on both sides of each step: 3 is still a warning and 4 an error, 7 is an error
// and 8 has no name. A level without a name still writes its line, which then starts with the tab.
// Below -1 the event is informational, from 8 on it is a success.
INSTANTIATE_TEST_SUITE_P(Levels, LevelTest,
                         ::testing::Values(LevelCase{-2, "", EVENTLOG_INFORMATION_TYPE},
                                           LevelCase{-1, "UNKNOWN", EVENTLOG_INFORMATION_TYPE},
                                           LevelCase{0, "INFO", EVENTLOG_INFORMATION_TYPE},
                                           LevelCase{1, "INFO", EVENTLOG_INFORMATION_TYPE},
                                           LevelCase{2, "WARNING", EVENTLOG_WARNING_TYPE},
                                           LevelCase{3, "WARNING", EVENTLOG_WARNING_TYPE},
                                           LevelCase{4, "ERROR", EVENTLOG_ERROR_TYPE},
                                           LevelCase{7, "ERROR", EVENTLOG_ERROR_TYPE},
                                           LevelCase{8, "", EVENTLOG_SUCCESS},
                                           LevelCase{9, "", EVENTLOG_SUCCESS}));

TEST_F(TracerTest, FileIsTextWithCrLfAndOneBytePerCharacter)
{
    ASSERT_EQ(CTracer::Init(u"ubraftp", TRACE_TO_FILE | TRACE_SHORT, u"UBRA"), S_OK);
    // One input for each conversion: a lone LF grows to CR LF, U+00E9 becomes the byte E9, U+4E2D
    // has no single byte and becomes a question mark, the surrogate pair of U+1F600 gives one
    // question mark and not two, and the lone surrogate DCFF comes back as the byte FF.
    ASSERT_EQ(WriteLine(0, u"two\nlines caf\u00e9 \u4e2d \U0001F600 \xDCFF", 1), S_OK);
    std::string log = Log("ubraftp");
    EXPECT_TRUE(IsOneLine(log, "INFO\ttwo\r\nlines caf\xe9 ? ? \xff\r\n")) << log;
}

TEST_F(TracerTest, DebuggerLineIsCutAt1024Characters)
{
    ASSERT_EQ(CTracer::Init(u"ubraweb", 0x12, u"UBRA"), S_OK);
    std::u16string text(2000, u'x');
    ASSERT_EQ(WriteLine(TRACE_TO_DEBUGGER, text.c_str()), S_OK);
    std::string line = DebugOutput();
    // The limit includes the 28 characters of level, code and facility, so at most 996 of the 2000
    // characters arrive.
    EXPECT_EQ(line.size(), 1024u);
    EXPECT_EQ(line.substr(0, 28), "     ERROR -1056243709  267 ");
}

TEST_F(TracerTest, UninitThenInitWritesTheNewLog)
{
    ASSERT_EQ(CTracer::Init(u"first", TRACE_TO_FILE, u"UBRA"), S_OK);
    ASSERT_EQ(WriteLine(0, u"one"), S_OK);
    ASSERT_EQ(CTracer::Uninit(u"UBRA"), S_OK);
    // Between two tracers a line is accepted as before the first Init, and must not reach the
    // closed log.
    EXPECT_EQ(WriteLine(0, u"dropped"), S_OK);
    ASSERT_EQ(CTracer::Init(u"second", TRACE_TO_FILE, u"UBRA"), S_OK);
    ASSERT_EQ(WriteLine(0, u"two"), S_OK);
    EXPECT_NE(Log("first").find("\tone\r\n"), std::string::npos);
    EXPECT_EQ(Log("first").find("dropped"), std::string::npos);
    EXPECT_NE(Log("second").find("\ttwo\r\n"), std::string::npos);
    EXPECT_EQ(Log("second").find("one"), std::string::npos);
}

TEST_F(TracerTest, EmptyNameWritesNothing)
{
    // What a deliverable gets when its log path could not be made. Such a
    // tracer cannot be closed again, so its event source stays for the process.
    ASSERT_EQ(CTracer::Init(u"", 0x13, u"UBRA"), S_OK);
    RetakeLiveObjects();
    // Unlike a write before Init, this one reports an error, because the tracer is initialised but
    // has no usable log name. The defaults also ask for event log and debugger, yet those get
    // nothing either.
    EXPECT_EQ(WriteLine(0, u"lost"), E_UNEXPECTED);
    EXPECT_EQ(DebugOutput(), "");
    EXPECT_TRUE(Events().empty());
}

TEST_F(TracerTest, LinesOfManyThreadsStayWhole)
{
    ASSERT_EQ(CTracer::Init(u"ubrabr", TRACE_TO_FILE | TRACE_SHORT, u"UBRA"), S_OK);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number is captured by value because the loop changes it while the threads run. Each
        // thread repeats its own letter, so bytes of another thread inside a line are noticed.
        threads.emplace_back([t] {
            std::u16string text = platform::Widen("thread " + std::to_string(t) + " " + std::string(100, 'a' + t));
            for (int i = 0; i < kLines; ++i) WriteLine(0, text.c_str(), 1);
        });
    }
    for (auto& thread : threads) thread.join();
    std::string log = Log("ubrabr");
    std::vector<int> perThread(kThreads, 0);
    for (const std::string& line : Unstamped(log)) {
        const std::string head = "INFO\tthread ";
        // 12 characters of head, one digit, a space, 100 letters and CR LF make 116. The thread
        // number has a single digit, so kThreads must not exceed 10.
        ASSERT_EQ(line.size(), head.size() + 1 + 1 + 100 + 2) << line;
        ASSERT_EQ(line.substr(0, head.size()), head);
        const int t = line[head.size()] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line.substr(head.size() + 1), " " + std::string(100, static_cast<char>('a' + t)) + "\r\n");
        ++perThread[t];
    }
    size_t count = 0;
    for (int n : perThread) {
        // Whole lines alone would not show a lost one; 200 from each thread, 1600 in all, do.
        EXPECT_EQ(n, kLines);
        count += static_cast<size_t>(n);
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
}

// Rotation: the size is checked before each file line.
class RotationTest : public TracerFixture {
protected:
    // The base class goes first: it changes the current folder, and the log name has no folder of
    // its own. If the assertion fails, gtest skips the test body.
    void SetUp() override
    {
        TracerFixture::SetUp();
        ASSERT_EQ(CTracer::Init(u"updater", TRACE_TO_EVENTLOG, u"UBRA"), S_OK);
    }
    std::string Path(const std::string& name) const { return root_ / name; }
    // Changes the file on disk while the tracer is in use, so rotation has to go by the real file
    // size and not by a count of bytes written. The added bytes are zeros.
    void Grow(uintmax_t size) const { fs::resize_file(Path("updater.log"), size); }
    std::string Head(const std::string& name, size_t bytes = 200) const
    {
        return testsupport::ReadFile(Path(name)).substr(0, bytes);
    }
};

struct ThresholdCase {
    uintmax_t size;
    bool rotates;
};

void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << "size " << c.size; }

class ThresholdTest : public RotationTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, RotatesFromExactlyTenMegabytes)
{
    const ThresholdCase& c = GetParam();
    Grow(c.size);
    // The size is checked before the line is written, so this one write both rotates the full log
    // and starts the new one.
    ASSERT_EQ(WriteLine(TRACE_TO_FILE | TRACE_SHORT, u"next", 1), S_OK);
    const uintmax_t logSize = fs::file_size(Path("updater.log"));
    if (c.rotates) {
        EXPECT_EQ(fs::file_size(Path("updater0.log")), c.size);
        EXPECT_TRUE(IsOneLine(Log("updater"), "INFO\tnext\r\n"));
    } else {
        EXPECT_FALSE(fs::exists(Path("updater0.log")));
        // The line is appended even where it takes the log past the limit, as it does from
        // 0x9FFFFF; the next write would rotate.
        EXPECT_GT(logSize, c.size);
    }
}

// 0xA00000 is 10 * 1024 * 1024. That size already rotates, one byte less does not.
INSTANTIATE_TEST_SUITE_P(Sizes, ThresholdTest,
                         ::testing::Values(ThresholdCase{0xA00000, true}, ThresholdCase{0x9FFFFF, false},
                                           ThresholdCase{0xA00001, true}));

TEST_F(RotationTest, ElevenRotationsKeepTheTenNewestBackups)
{
    // Each pass fills the log to the limit, so its line opens a new log. Eleven old logs compete
    // for ten backup names: at the end backup 0 begins with generation 9 and backup 9 with
    // generation 0.
    for (int generation = 0; generation < 11; ++generation) {
        Grow(CTracer::kRotateSize);
        std::u16string text = platform::Widen("generation " + std::to_string(generation));
        ASSERT_EQ(WriteLine(TRACE_TO_FILE | TRACE_SHORT, text.c_str(), 1), S_OK);
    }
    // Backup k holds the log that generation 10 - k rotated away, which began
    // with the line of generation 9 - k; the first log (no line) is gone.
    for (int k = 0; k < 10; ++k) {
        const std::string name = "updater" + std::to_string(k) + ".log";
        ASSERT_TRUE(fs::exists(Path(name))) << name;
        EXPECT_NE(Head(name).find("\tgeneration " + std::to_string(9 - k) + "\r\n"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(Path("updater10.log")));
    EXPECT_NE(Log("updater").find("\tgeneration 10\r\n"), std::string::npos);
    // The new log holds its line alone, with none of the zeros that filled the old one.
    EXPECT_EQ(fs::file_size(Path("updater.log")), Log("updater").size());
    EXPECT_LT(Log("updater").size(), 100u);
}

TEST_F(RotationTest, LogThatCannotBeRenamedKeepsItsLines)
{
    // Every backup name is taken by a folder that can be neither deleted nor
    // replaced, so the log cannot move to backup 0.
    for (int k = 0; k < 10; ++k) {
        const std::string folder = Path("updater" + std::to_string(k) + ".log");
        fs::create_directory(folder);
        testsupport::WriteFile(folder + "/keep", "x");
    }
    ASSERT_EQ(WriteLine(TRACE_TO_FILE | TRACE_SHORT, u"before", 1), S_OK);
    Grow(CTracer::kRotateSize);
    // A failed rename does not fail the write: the line goes to the end of the oversized log.
    ASSERT_EQ(WriteLine(TRACE_TO_FILE | TRACE_SHORT, u"after", 1), S_OK);
    const std::string log = Log("updater");
    EXPECT_GT(log.size(), static_cast<size_t>(CTracer::kRotateSize));
    EXPECT_NE(log.substr(0, 100).find("\tbefore\r\n"), std::string::npos);
    // The search starts where the log ended before, so a line written over the front would not be
    // found.
    EXPECT_NE(log.find("\tafter\r\n", CTracer::kRotateSize), std::string::npos);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(fs::exists(Path("updater" + std::to_string(k) + ".log/keep")));
}

}  // namespace
