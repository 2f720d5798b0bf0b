// Event-log records from several processes, read back by `platform eventlog`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

// Text ending in a newline yields no extra empty line, so the count equals the number of records;
// empty text yields none.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at tabs and keeps empty fields, so columns hold their positions: "a\t\tb" gives three
// fields, and an empty line gives one empty field.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Records are written through the API in the test process and read back through the command, whose
// output is split into lines and then, with Fields, into columns.
class EventLog : public testsupport::PlatformTest {
protected:
    // Runs the real `platform eventlog` with these arguments; its lines.
    std::vector<std::string> eventlog(const std::string& arguments, int* status = nullptr)
    {
        std::string output;
        const int code = testsupport::RunCommand(testsupport::ProgramPath("platform") + " eventlog " + arguments, &output);
        if (status != nullptr) *status = code;
        return Lines(output);
    }

    // Writes one record with a single string and category 0. A failed ASSERT leaves only this
    // helper, so the calling test goes on.
    static void Report(HANDLE source, WORD type, DWORD id, const std::u16string& text)
    {
        LPCWSTR strings[] = {text.c_str()};
        ASSERT_TRUE(ReportEventW(source, type, 0, id, nullptr, 1, 0, strings, nullptr));
    }
};

TEST_F(EventLog, RecordsFromTwoProcessesStayWhole)
{
    // Parent and child each write this many records at the same time, to the same log.
    constexpr int kEach = 300;
    // A text long enough that torn writes would show.
    const std::u16string padding(600, u'x');
    // Forked before either side registers a source, so each process opens its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const HANDLE source = RegisterEventSourceW(nullptr, u"Child");
        for (int i = 0; i < kEach; ++i) {
            const std::u16string text = u"child " + platform::Widen(std::to_string(i)) + u" " + padding;
            LPCWSTR strings[] = {text.c_str()};
            // A failed assertion in the child would not reach the parent's test result, so the
            // child reports trouble through its exit status, which the parent checks after
            // waitpid.
            if (!ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 0x20000 + i, nullptr, 1, 0, strings, nullptr)) _exit(1);
        }
        DeregisterEventSourceW(source);
        _exit(0);
    }
    const HANDLE source = RegisterEventSourceW(u"ignored-server", u"UBRA");
    ASSERT_NE(source, nullptr);
    for (int i = 0; i < kEach; ++i) {
        Report(source, EVENTLOG_ERROR_TYPE, 0xC10B0000u + i, u"parent " + platform::Widen(std::to_string(i)) + u" " + padding);
    }
    EXPECT_TRUE(DeregisterEventSourceW(source));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    int code = -1;
    const auto lines = eventlog("Application", &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(lines.size(), 2u * kEach);
    std::set<std::string> seen;
    for (const auto& line : lines) {
        // Of the five columns, 1 holds the source, 2 the type, 3 the event id and 4 the text. Both
        // processes write in no fixed order, so the source column decides what the rest of the
        // line must be.
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 5u) << line;
        const bool parent = fields[1] == "UBRA";
        EXPECT_EQ(fields[2], parent ? "ERROR" : "WARNING");
        const std::string& text = fields[4];
        ASSERT_EQ(text.rfind(parent ? "parent " : "child ", 0), 0u) << line;
        ASSERT_GT(text.size(), 600u);
        // The last 601 characters must be the space and the full padding; a record cut short or
        // mixed with another would fail here.
        ASSERT_EQ(text.substr(text.size() - 601), " " + std::string(600, 'x')) << line;
        // stoi stops at the space after the number, so "child 7 xxx..." gives 7.
        const int index = std::stoi(text.substr(text.find(' ') + 1));
        char id[16];
        // The id was built from the same index as the text, so parent record 5 must show
        // 0xC10B0005; a mismatch would mean that parts of two records were joined.
        std::snprintf(id, sizeof id, "0x%08X", (parent ? 0xC10B0000u : 0x20000u) + index);
        EXPECT_EQ(fields[3], id);
        // Source and index form the key, such as "UBRA17". With 600 lines and 600 distinct keys,
        // no record is missing or doubled.
        seen.insert(fields[1] + std::to_string(index));
    }
    EXPECT_EQ(seen.size(), 2u * kEach);
    EXPECT_EQ(eventlog("--source ubra").size(), static_cast<size_t>(kEach)) << "sources match without regard to case";
    EXPECT_EQ(eventlog("--source Child").size(), static_cast<size_t>(kEach));
}

TEST_F(EventLog, TextWithLineBreaksIsOneRecord)
{
    const HANDLE source = RegisterEventSourceW(nullptr, u"UBRA");
    // Holds the characters that would break a listing of one line per record with tab-separated
    // columns, plus the backslash that the escapes themselves use.
    const std::u16string tricky = u"line one\nline\ttwo\r\\end \u00e9";
    LPCWSTR strings[] = {tricky.c_str(), u"second"};
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 3, 0x010C0015, nullptr, 2, 0, strings, nullptr));
    // Type 9 is none of the named types, and the record has no strings; it must still be stored,
    // and the listing then shows the bare number.
    ASSERT_TRUE(ReportEventW(source, 9, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    DeregisterEventSourceW(source);

    std::vector<platform::EventRecord> records;
    ASSERT_TRUE(platform::ReadEventLog("Application", records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].source, "UBRA");
    EXPECT_EQ(records[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(records[0].category, 3);
    EXPECT_EQ(records[0].eventId, 0x010C0015u);
    ASSERT_EQ(records[0].strings.size(), 2u);
    // Reading through the API returns the original characters; the escapes appear only in the
    // command's listing.
    EXPECT_EQ(records[0].strings[0], tricky);
    EXPECT_EQ(records[0].strings[1], u"second");
    EXPECT_TRUE(records[1].strings.empty());

    const auto lines = eventlog("");
    ASSERT_EQ(lines.size(), 2u);
    const auto fields = Fields(lines[0]);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[2], "INFORMATION");
    // A newline is shown as the two characters \n and a backslash is doubled, so the record stays
    // on one line. The strings are joined with " | ", and the accented letter comes out as UTF-8.
    EXPECT_EQ(fields[4], "line one\\nline\\ttwo\\r\\\\end \xc3\xa9 | second");
    EXPECT_EQ(Fields(lines[1])[2], "9");
    EXPECT_EQ(testsupport::FileExists(root_ / "eventlog/Application.log"), true);
}

TEST_F(EventLog, BadHandlesAndLogNames)
{
    LPCWSTR strings[] = {u"x"};
    EXPECT_FALSE(ReportEventW(reinterpret_cast<HANDLE>(0x7ff0), 1, 0, 1, nullptr, 1, 0, strings, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
    int code = 0;
    // A name containing path parts is refused with status 2, while a well-formed name without a
    // log gives status 0 and no lines. The two outcomes must stay distinct.
    EXPECT_TRUE(eventlog("../../etc/passwd", &code).empty());
    EXPECT_EQ(code, 2) << "a name that is no log name is a wrong argument";
    EXPECT_TRUE(eventlog("System", &code).empty()) << "a log never written is empty";
    EXPECT_EQ(code, 0);
}

// A log holds at most its maximum size: the oldest records go first, every
// line left is a whole record, and the newest is there.
TEST_F(EventLog, LogIsBoundedByItsMaximumSizeAndDropsTheOldestRecords)
{
    // The limit is stored in the registry before the first record is written. At roughly 100 bytes
    // a record, 65,536 bytes hold only some 650 of the 3,000.
    const DWORD maxBytes = 64 * 1024;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                              u"MaxSize", REG_DWORD, &maxBytes, sizeof maxBytes),
              ERROR_SUCCESS);
    HANDLE source = RegisterEventSourceW(nullptr, u"Flood");
    ASSERT_NE(source, nullptr);
    constexpr DWORD kRecords = 3000;  // about 300 KB of records
    // The loop counter is the event id, so the ids tell afterwards which records survived and in
    // what order.
    for (DWORD i = 1; i <= kRecords; ++i) Report(source, EVENTLOG_WARNING_TYPE, i, std::u16string(40, u'x'));
    DeregisterEventSourceW(source);
    const std::string path = platform::EventLogPath("Application");
    EXPECT_LE(std::filesystem::file_size(path), maxBytes);
    std::vector<platform::EventRecord> records;
    ASSERT_TRUE(platform::ReadEventLog("Application", records));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.size(), Lines(testsupport::ReadFile(path)).size());  // every line a record
    EXPECT_EQ(records.back().eventId, kRecords);
    EXPECT_GT(records.front().eventId, 1u);
    // Consecutive ids up to the newest mean that records were dropped from the front only, with no
    // gap in the middle.
    for (size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].eventId, records[i - 1].eventId + 1);
}

// A disk that takes only part of a record: the record is not there at all,
// and the ones before it are untouched.
TEST_F(EventLog, RecordThatTheDiskCutsShortIsTakenBack)
{
    HANDLE source = RegisterEventSourceW(nullptr, u"Full");
    ASSERT_NE(source, nullptr);
    Report(source, EVENTLOG_INFORMATION_TYPE, 1, u"before");
    const std::string path = platform::EventLogPath("Application");
    const std::string before = testsupport::ReadFile(path);
    // The file may grow by ten more bytes: the next record does not fit.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again.
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    const rlimit tight{before.size() + 10, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const std::u16string text(200, u'y');
    LPCWSTR strings[] = {text.c_str()};
    // The result is kept and checked later, since an assertion that failed here would leave the
    // test with the tight file limit still in force.
    const BOOL written = ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 2, nullptr, 1, 0, strings, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(written);
    // Byte for byte the same, so none of the ten bytes that did fit was left behind.
    EXPECT_EQ(testsupport::ReadFile(path), before);
    // A leftover fragment would run into this record; reading exactly two records, the last with
    // id 3, shows that the log continues cleanly.
    Report(source, EVENTLOG_INFORMATION_TYPE, 3, u"after");
    std::vector<platform::EventRecord> records;
    ASSERT_TRUE(platform::ReadEventLog("Application", records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.back().eventId, 3u);
    DeregisterEventSourceW(source);
}

}  // namespace
