// The settings file's text form (see SettingsText.h): one table of fields per
// section serves both the writer and the parser, so that whatever is written
// reads back the same.
#include "Outside/Settings/SettingsText.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "Interfaces/Settings.h"
#include "Platform/Base/Strings.h"
#include "Platform/Base/TextCodec.h"

namespace settings {
namespace {

// ---- values ---------------------------------------------------------------

std::string Trim(std::string_view text)
{
    // Only blanks and tabs go; a '\r' at a line's end is taken off earlier, in Run. When the text
    // is all blanks, begin stops at end and the second loop does nothing, so the result is empty.
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text.substr(begin, end - begin));
}

// The result has to carry its own double quotes: WriteFields adds none and ParseText refuses a
// value without them.
std::string QuoteText(const std::u16string& text) { return platform::text::Quoted(text); }

bool ParseText(std::string_view value, std::u16string& out, std::string& reason)
{
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    // Two quotes with nothing between them pass and hand Unquote an empty text.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        reason = "a text must stand in double quotes";
        return false;
    }
    return platform::text::Unquote(value.substr(1, value.size() - 2), out, &reason);
}

// An unsigned number, decimal or 0x hex, at most `max`.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& out)
{
    int base = 10;
    // std::from_chars takes no 0x prefix itself, so it is cut off here. A bare "0x" is too short
    // for this branch, stays decimal and fails below at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Refuses a number too big for 64 bits (ec), trailing characters as in "12a" (end) and a value
    // above the caller's limit. `out` is written only on success, so a failed parse leaves the
    // caller's value alone.
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
    out = value;
    return true;
}

// A minus sign is taken off first because from_chars accepts none for an unsigned type; that also
// makes "--5" fail. Hex works with a sign too: "-0x10" gives -16.
bool ParseSigned(std::string_view text, int32_t& out)
{
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    uint64_t magnitude = 0;
    // The negative side reaches one further: "-2147483648" has magnitude 0x80000000 and is
    // accepted, while "2147483648" is refused.
    if (!ParseUnsigned(text, negative ? 0x80000000ull : 0x7FFFFFFFull, magnitude)) return false;
    // The sign is applied in 64 bits, since magnitude 2147483648 has no positive int32_t and fits
    // only once negated.
    out = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
    return true;
}

std::string FormatAddress(LONG value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return text;
}

bool ParseAddress(std::string_view text, LONG& out)
{
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        // The first three parts must end at a dot; the fourth takes all that is left. In
        // "1.2.3.4.5" the fourth part is therefore "4.5" and fails the digits test.
        const size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        uint64_t octet = 0;
        const std::string_view digits = text.substr(0, dot);
        // The digits test comes before ParseUnsigned because that would read "0x1" as hex. Leading
        // zeros are allowed and stay decimal, so "010" is 10.
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
            !ParseUnsigned(digits, 255, octet))
            return false;
        value = (value << 8) | static_cast<uint32_t>(octet);
        // The last part has no dot behind it; removing dot + 1 there would go past the end of the
        // view.
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    out = static_cast<LONG>(value);
    return true;
}

// FILETIME: 0, a count of 100 ns units, or UTC "YYYY-MM-DDTHH:MM:SS.fffffffZ".
// A count that the date cannot hold (from the year 10000 on) is written as the
// number, so that every value a client stores reads back.
std::string FormatFileTime(ULONGLONG value)
{
    // Zero stays the plain "0" and is not written as the first instant of the FILETIME calendar.
    if (value != 0) {
        if (auto text = platform::text::FileTimeText(value)) return *text;
    }
    return std::to_string(value);
}

bool ParseFileTime(std::string_view text, ULONGLONG& out)
{
    uint64_t plain = 0;
    // A dash tells the two forms apart, since a count has none. "-5" thus goes to the date branch
    // and is refused for its length.
    if (text.find('-') == std::string_view::npos) {
        if (!ParseUnsigned(text, ~0ull, plain)) return false;
        out = plain;
        return true;
    }
    // The full form has exactly 28 characters: 10 for the date, the T, 8 for the time, the point,
    // 7 digits and the Z. Shorter fractions are refused.
    return text.size() == 28 && platform::text::ParseFileTimeText(text, out);
}

// ---- fields ---------------------------------------------------------------

struct Field {
    // The name as it stands in the file. Apply compares it exactly, with upper and lower case
    // distinct, and WriteFields puts any list prefix in front of it.
    std::string key;
    // Returns false with the second argument saying why. Both functions hold a reference to the
    // value they serve, so a Field must not outlive its struct, nor be kept while the vector
    // holding that struct grows.
    std::function<bool(std::string_view, std::string&)> parse;
    std::function<std::string()> format;
};
using Fields = std::vector<Field>;

Field TextField(std::string key, std::u16string& v)
{
    return {std::move(key), [&v](std::string_view t, std::string& r) { return ParseText(t, v, r); },
            [&v] { return QuoteText(v); }};
}

// Serves LONG and BOOL members alike, so both must be int32_t. A BOOL is read as a whole number
// and is not limited to 0 and 1; whatever was stored comes back unchanged.
Field SignedField(std::string key, int32_t& v)
{
    return {std::move(key),
            [&v](std::string_view t, std::string& r) {
                if (ParseSigned(t, v)) return true;
                r = "expected a whole number from -2147483648 to 2147483647";
                return false;
            },
            [&v] { return std::to_string(v); }};
}

// `hex` changes only how the value is written: 255 becomes "0xFF" instead of "255". Parsing takes
// either form for every unsigned field.
Field UnsignedField(std::string key, uint32_t& v, bool hex = false)
{
    return {std::move(key),
            [&v](std::string_view t, std::string& r) {
                // Parsed into 64 bits and narrowed only after the range check, so 4294967296 is
                // refused instead of wrapping to 0.
                uint64_t value = 0;
                if (!ParseUnsigned(t, 0xFFFFFFFFull, value)) {
                    r = "expected a whole number from 0 to 4294967295 (decimal or 0x hex)";
                    return false;
                }
                v = static_cast<uint32_t>(value);
                return true;
            },
            [&v, hex] {
                char text[16];
                std::snprintf(text, sizeof text, hex ? "0x%X" : "%u", v);
                return std::string(text);
            }};
}

Field AddressField(std::string key, LONG& v)
{
    return {std::move(key),
            [&v](std::string_view t, std::string& r) {
                if (ParseAddress(t, v)) return true;
                r = "expected an IPv4 address a.b.c.d";
                return false;
            },
            [&v] { return FormatAddress(v); }};
}

// One key stands for two members, so hour and minute are written and read as a pair.
Field TimeField(std::string key, USHORT& hour, USHORT& minute)
{
    return {std::move(key),
            [&hour, &minute](std::string_view t, std::string& r) {
                const size_t colon = t.find(':');
                uint64_t h = 0, m = 0;
                // Both halves are parsed before either member is set, so a bad minute leaves the
                // hour untouched. The limit is what a USHORT holds, not the clock's, so that any
                // stored pair reads back.
                if (colon == std::string_view::npos || !ParseUnsigned(t.substr(0, colon), 0xFFFF, h) ||
                    !ParseUnsigned(t.substr(colon + 1), 0xFFFF, m)) {
                    r = "expected a time of day H:MM";
                    return false;
                }
                hour = static_cast<USHORT>(h);
                minute = static_cast<USHORT>(m);
                return true;
            },
            [&hour, &minute] {
                char text[16];
                // Minutes are padded to two digits: 9 and 5 give "9:05", and "05" is read back as
                // decimal 5.
                std::snprintf(text, sizeof text, "%u:%02u", unsigned{hour}, unsigned{minute});
                return std::string(text);
            }};
}

Field FileTimeField(std::string key, ULONGLONG& v)
{
    return {std::move(key),
            [&v](std::string_view t, std::string& r) {
                if (ParseFileTime(t, v)) return true;
                r = "expected 0 or a UTC time YYYY-MM-DDTHH:MM:SS.fffffffZ";
                return false;
            },
            [&v] { return FormatFileTime(v); }};
}

// The order of a table is the order of writing; reading takes the keys in any order. A member
// added to a table is written and parsed at once, but renaming or dropping a key makes existing
// files that hold it fail with "unknown key".
Fields ServerFields(ServerEntry& s)
{
    return {TextField("Name", s.name),          SignedField("Type", s.type),
            TextField("DomainName", s.domainName), AddressField("Address1", s.address1),
            AddressField("Address2", s.address2), SignedField("Reserved", s.reserved)};
}

Fields ObjectTypeFields(ObjectTypeEntry& t) { return {TextField("Name", t.name), SignedField("Type", t.type)}; }

Fields ScheduleFields(ScheduleEntry& e)
{
    return {UnsignedField("TaskID", e.taskID),
            SignedField("Enabled", e.enabled),
            FileTimeField("StartTime", e.startTime),
            UnsignedField("PeriodDays", e.periodDays),
            TimeField("Time", e.hour, e.minute),
            SignedField("UseSecondTime", e.useSecondTime),
            TimeField("SecondTime", e.secondHour, e.secondMinute)};
}

Fields ClientFields(ClientEntry& c)
{
    return {SignedField("Type", c.type), TextField("Name", c.name), AddressField("Address1", c.address1),
            AddressField("Address2", c.address2), TextField("Description", c.description)};
}

Fields UpdaterFields(UpdaterData& u)
{
    // The proxy's members stand flat in the [Updater] section beside the updater's own, so no key
    // may occur in both groups.
    ProxyData& p = u.proxy;
    return {SignedField("Source", u.source),
            TextField("ServerUrl", u.serverUrl),
            TextField("UpdateFolder", u.updateFolder),
            SignedField("UseProxy", p.useProxy),
            SignedField("UseIsaProxy", p.useIsaProxy),
            TextField("ProxyName", p.proxyName),
            UnsignedField("ProxyPort", p.proxyPort),
            SignedField("UseAuthentication", p.useAuthentication),
            TextField("UserName", p.userName),
            TextField("Password", p.password),
            TextField("IsaUserName", p.isaUserName),
            TextField("IsaPassword", p.isaPassword),
            SignedField("PassiveFtp", p.passiveFtp),
            TextField("TempFolder", u.tempFolder),
            TextField("BackupFolder", u.backupFolder),
            TextField("IndexFileName", u.indexFileName),
            TextField("LogPath", u.logPath)};
}

// ---- writing --------------------------------------------------------------

void WriteFields(std::string& out, const Fields& fields, const std::string& prefix = {})
{
    for (const Field& f : fields) out += prefix + f.key + " = " + f.format() + "\n";
}

template <class Entry, class MakeFields>
void WriteList(std::string& out, const std::string& name, std::vector<Entry>& list, MakeFields make)
{
    // Entries are numbered from 1 without gaps, as EntryAt demands on reading. The first schedule
    // entry gives lines such as "Item.1.TaskID = 5". make is called afresh for each entry because
    // its fields refer into that entry.
    for (size_t i = 0; i < list.size(); ++i) WriteFields(out, make(list[i]), name + "." + std::to_string(i + 1) + ".");
}

void WriteIds(std::string& out, const std::string& name, const std::vector<GUID>& ids)
{
    // An id has no field name after its number: "Client.1 = {...}". The braces are part of the
    // form, since IdValue refuses an id without them.
    for (size_t i = 0; i < ids.size(); ++i) out += name + "." + std::to_string(i + 1) + " = " + platform::GuidToAnsi(ids[i]) + "\n";
}

}  // namespace

std::string FormatSettings(const SettingsData& original)
{
    SettingsData d = original;  // the field tables bind to non-const data
    std::string out =
        "# Configuration server settings. Edit only while nothing of the system runs:\n"
        "# a line that does not parse stops the server until it is repaired.\n"
        "# Texts stand in double quotes (escapes \\\\ \\\" \\n \\r \\t \\uXXXX); addresses are a.b.c.d.\n"
        "# Client types: 1 user, 2 address, 3 subnet, 4 range. Server types: 0 domain, 1 address,\n"
        "# 2 subnet, 3 range. Update sources: 1 automatic server, 2 given server, 4 folder.\n";
    out += "\n[FtpRules]\n";
    WriteFields(out, {SignedField("FtpThreshold", d.ftpRules.ftpThreshold)});
    out += "\n[HttpRules]\n";
    WriteFields(out, {SignedField("TrickleDelay", d.httpRules.trickleDelay),
                      SignedField("KeepAliveInterval", d.httpRules.keepAliveInterval),
                      SignedField("HoldBackPercent", d.httpRules.holdBackPercent),
                      TextField("ErrorPage", d.httpRules.errorPage), TextField("InfectedPage", d.httpRules.infectedPage)});
    out += "\n[Store]\n";
    WriteFields(out, {TextField("StoreFolder", d.store.storeFolder)});
    out += "\n[Scanner]\n";
    WriteFields(out, {TextField("BasesFolder", d.scanner.basesFolder), TextField("TempFolder", d.scanner.tempFolder),
                      UnsignedField("QueueSize", d.scanner.queueSize), UnsignedField("ThreadCount", d.scanner.threadCount),
                      UnsignedField("ScanOptions", d.scanner.scanOptions, true)});
    // The header is written even for an empty schedule. The parser drops the default schedule when
    // it meets this header, so an empty list reads back empty; without the header the defaults
    // would return.
    out += "\n[Schedule]\n";
    WriteList(out, "Item", d.schedule, ScheduleFields);
    out += "\n[Updater]\n";
    WriteFields(out, UpdaterFields(d.updater));
    // Clients, groups and policies each get a section of their own, with the id in the header.
    // Their order among each other does not matter to the parser, which checks references at the
    // end, but the order within each kind is kept.
    for (ClientEntry& c : d.groupsPolicies.clients) {
        out += "\n[Client " + platform::GuidToAnsi(c.id) + "]\n";
        WriteFields(out, ClientFields(c));
    }
    for (GroupEntry& g : d.groupsPolicies.groups) {
        out += "\n[Group " + platform::GuidToAnsi(g.id) + "]\n";
        WriteFields(out, {TextField("Name", g.name), TextField("Description", g.description)});
        WriteIds(out, "Client", g.clients);
    }
    for (PolicyEntry& p : d.groupsPolicies.policies) {
        out += "\n[Policy " + platform::GuidToAnsi(p.id) + "]\n";
        WriteFields(out, {TextField("Name", p.name), TextField("Description", p.description)});
        WriteIds(out, "Group", p.groups);
        WriteList(out, "FtpServer", p.ftpServers, ServerFields);
        WriteList(out, "HttpServer", p.httpServers, ServerFields);
        WriteList(out, "HttpType", p.httpTypes, ObjectTypeFields);
        WriteList(out, "FtpType", p.ftpTypes, ObjectTypeFields);
    }
    return out;
}

// ---- parsing --------------------------------------------------------------

namespace {

// A reference to a client or group, checked once the whole file is read.
struct Reference {
    GUID id;
    // Where the reference stands, so that Finish can still name the line after reading everything.
    unsigned line;
    bool isGroup;
};

class Parser {
public:
    // Keeps references to both arguments. `data` is filled in place as lines are read, so after a
    // failure it holds a partial result; LoadLocked parses into a local and hands it on only on
    // success.
    Parser(SettingsData& data, ParseError& error) : data_(data), error_(error) {}

    bool Run(std::string_view text)
    {
        // Any plain section or key that the file leaves out keeps its default value.
        data_ = DefaultSettings();
        // Clients, groups and policies are not merged with the defaults: the file lists them in
        // full, or Finish supplies the default set when it has none.
        data_.groupsPolicies = {};
        unsigned lineNumber = 0;
        while (!text.empty()) {
            const size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // Without a last newline, find gives npos, substr takes the whole rest and everything
            // is removed, which ends the loop. An empty file skips the loop and goes straight to
            // Finish.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ++lineNumber;
            // Accepts files saved with CRLF line ends; Trim would leave the '\r' in place.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!Line(Trim(line), lineNumber)) return false;
        }
        return Finish();
    }

private:
    bool Fail(unsigned line, std::string reason)
    {
        error_.line = line;
        error_.reason = std::move(reason);
        return false;
    }

    static bool IsKey(std::string_view key)
    {
        if (key.empty()) return false;
        for (char c : key)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') return false;
        return true;
    }

    bool Line(const std::string& line, unsigned number)
    {
        // Kept for IdValue, which is reached through Value and gets no line number of its own.
        currentLine_ = number;
        // A comment must be a line of its own; '#' or ';' after a value counts as part of the
        // value.
        if (line.empty() || line[0] == '#' || line[0] == ';') return true;
        if (line[0] == '[') return Section(line, number);
        // Splits at the first '=', so a value may contain more of them, as in Name = "a=b".
        const size_t equals = line.find('=');
        const std::string key = Trim(std::string_view(line).substr(0, equals == std::string::npos ? 0 : equals));
        if (equals == std::string::npos || !IsKey(key)) return Fail(number, "not a \"key = value\" line");
        // Beyond this point kind_ names an accepted section, which Value relies on.
        if (section_.empty()) return Fail(number, "a value before the first [section]");
        // The whole key is compared, number included: "Item.1.Type" and "Item.2.Type" differ,
        // while a second "Item.1.Type" in the section is refused.
        if (!seenKeys_.insert(key).second) return Fail(number, "\"" + key + "\" is given twice in " + section_);
        const std::string value = Trim(std::string_view(line).substr(equals + 1));
        std::string reason;
        // Stays true unless no field matches the key, which tells an unknown key from a known one
        // with a bad value.
        bool known = true;
        if (!Value(key, value, reason, known)) {
            if (!known) return Fail(number, "unknown key \"" + key + "\" in " + section_);
            return Fail(number, "bad value of \"" + key + "\": " + reason);
        }
        return true;
    }

    bool Section(const std::string& line, unsigned number)
    {
        // This also refuses a lone "[", so the line has at least two characters and size() - 2
        // below cannot wrap.
        if (line.back() != ']') return Fail(number, "a section header must end with ']'");
        const std::string inner = Trim(std::string_view(line).substr(1, line.size() - 2));
        const size_t space = inner.find(' ');
        const std::string name = inner.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : Trim(std::string_view(inner).substr(space + 1));
        // Keys need to be unique only within one section, so each header starts afresh.
        seenKeys_.clear();
        // Set before the name is checked, because the messages below quote it.
        section_ = "[" + inner + "]";
        kind_ = name;
        GroupsPoliciesData& gp = data_.groupsPolicies;
        if (name == "Client" || name == "Group" || name == "Policy") {
            GUID id{};
            // ParseGuid is asked first, so front() is looked at only for text it accepted; the
            // second test then insists on the braced form.
            if (!platform::ParseGuid(rest, id) || rest.front() != '{')
                return Fail(number, "[" + name + " {id}] needs a braced GUID");
            // The kind is part of the entry, so a client and a group may share an id. The parsed
            // id is formatted again, so two spellings of one GUID count as the same.
            if (!seenIds_.insert(name + platform::GuidToAnsi(id)).second)
                return Fail(number, name + " " + platform::GuidToAnsi(id) + " is given twice");
            hasEntities_ = true;
            // The new entry goes to the end of its list, where Value finds it with back() for the
            // lines that follow.
            if (name == "Client") gp.clients.push_back(EntryWithId<ClientEntry>(id));
            if (name == "Group") gp.groups.push_back(EntryWithId<GroupEntry>(id));
            if (name == "Policy") gp.policies.push_back(EntryWithId<PolicyEntry>(id));
            return true;
        }
        static const std::set<std::string> kPlain = {"FtpRules", "HttpRules", "Store", "Scanner", "Schedule", "Updater"};
        if (!kPlain.count(name) || !rest.empty()) return Fail(number, "unknown section " + section_);
        if (!seenSections_.insert(name).second) return Fail(number, "section " + section_ + " is given twice");
        // The items listed in the file replace the default schedule instead of being added to it.
        if (name == "Schedule") data_.schedule.clear();
        return true;
    }

    static bool Apply(const Fields& fields, const std::string& key, const std::string& value, std::string& reason,
                      bool& known)
    {
        for (const Field& f : fields)
            if (f.key == key) return f.parse(value, reason);
        known = false;
        return false;
    }

    // "Name.N" or "Name.N.Field": the entry index (1-based) and the rest.
    static bool SplitIndexed(const std::string& key, const std::string& name, size_t& index, std::string& field)
    {
        // The dot is part of the comparison, so "Clients.1" does not match "Client".
        // "FtpServer.12.Name" gives index 12 and field "Name"; "Client.3" gives index 3 and an
        // empty field.
        if (key.compare(0, name.size() + 1, name + ".") != 0) return false;
        const std::string tail = key.substr(name.size() + 1);
        const size_t dot = tail.find('.');
        const std::string digits = tail.substr(0, dot);
        uint64_t n = 0;
        // Leading zeros are refused so that "1" and "01" cannot name the same entry past the check
        // for repeated keys. Numbers end at 100000.
        if (digits.empty() || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos ||
            !ParseUnsigned(digits, 100000, n))
            return false;
        index = static_cast<size_t>(n);
        field = dot == std::string::npos ? "" : tail.substr(dot + 1);
        return true;
    }

    // The entry that index N names: the last one, or a new one right after it.
    template <class Entry>
    static Entry* EntryAt(std::vector<Entry>& list, size_t index, std::string& reason)
    {
        // With two entries, index 2 goes on filling the last, index 3 appends one, and 1 or 4 is
        // refused. All lines of an entry must therefore stand before those of the next. Appending
        // may move the list, so the returned pointer is good only until the next one.
        if (index == list.size() + 1) list.emplace_back();
        if (index == 0 || index != list.size()) {
            reason = "entries must be numbered 1, 2, 3, ... in order (expected " + std::to_string(list.size()) +
                     " or " + std::to_string(list.size() + 1) + ")";
            return nullptr;
        }
        return &list.back();
    }

    template <class Entry, class MakeFields>
    static bool ListValue(std::vector<Entry>& list, size_t index, const std::string& field, const std::string& value,
                          MakeFields make, std::string& reason, bool& known)
    {
        // A throwaway entry, used just to learn the field names. Checking the name first keeps an
        // unknown field from appending an entry, and reports it as an unknown key instead of a
        // numbering error.
        Entry probe{};
        bool fieldKnown = false;
        for (const Field& f : make(probe)) fieldKnown |= f.key == field;
        if (!fieldKnown) {
            known = false;
            return false;
        }
        Entry* entry = EntryAt(list, index, reason);
        // The table is built after EntryAt has grown the list, because its fields refer into the
        // entry. On a null entry, `reason` is already set.
        return entry && Apply(make(*entry), field, value, reason, known);
    }

    bool IdValue(std::vector<GUID>& ids, size_t index, const std::string& value, bool isGroup, std::string& reason)
    {
        GUID id{};
        if (!platform::ParseGuid(value, id) || value.front() != '{') {
            reason = "expected a braced GUID";
            return false;
        }
        // Each id takes a single line, so unlike in EntryAt the index must be exactly one past the
        // end.
        if (index != ids.size() + 1) {
            reason = "entries must be numbered 1, 2, 3, ... in order (expected " + std::to_string(ids.size() + 1) + ")";
            return false;
        }
        // The check for repeated keys cannot catch this, as "Client.1" and "Client.2" are
        // different keys with the same id.
        for (const GUID& present : ids) {
            if (present == id) {
                reason = "the same id is listed twice";
                return false;
            }
        }
        ids.push_back(id);
        // Only noted here, since the section of the client or group may still follow further down
        // the file.
        references_.push_back({id, currentLine_, isGroup});
        return true;
    }

    bool Value(const std::string& key, const std::string& value, std::string& reason, bool& known)
    {
        SettingsData& d = data_;
        size_t index = 0;
        std::string field;
        if (kind_ == "FtpRules") return Apply({SignedField("FtpThreshold", d.ftpRules.ftpThreshold)}, key, value, reason, known);
        if (kind_ == "HttpRules")
            return Apply({SignedField("TrickleDelay", d.httpRules.trickleDelay),
                          SignedField("KeepAliveInterval", d.httpRules.keepAliveInterval),
                          SignedField("HoldBackPercent", d.httpRules.holdBackPercent),
                          TextField("ErrorPage", d.httpRules.errorPage),
                          TextField("InfectedPage", d.httpRules.infectedPage)},
                         key, value, reason, known);
        if (kind_ == "Store") return Apply({TextField("StoreFolder", d.store.storeFolder)}, key, value, reason, known);
        if (kind_ == "Scanner")
            return Apply({TextField("BasesFolder", d.scanner.basesFolder), TextField("TempFolder", d.scanner.tempFolder),
                          UnsignedField("QueueSize", d.scanner.queueSize),
                          UnsignedField("ThreadCount", d.scanner.threadCount),
                          UnsignedField("ScanOptions", d.scanner.scanOptions, true)},
                         key, value, reason, known);
        if (kind_ == "Schedule") {
            // Sets `known` and returns false in one step, so Line reports an unknown key.
            if (!SplitIndexed(key, "Item", index, field)) return known = false;
            return ListValue(d.schedule, index, field, value, ScheduleFields, reason, known);
        }
        if (kind_ == "Updater") return Apply(UpdaterFields(d.updater), key, value, reason, known);
        GroupsPoliciesData& gp = d.groupsPolicies;
        // back() has an entry here: Section appended one for this header, and a refused header
        // ends the whole run.
        if (kind_ == "Client") return Apply(ClientFields(gp.clients.back()), key, value, reason, known);
        if (kind_ == "Group") {
            GroupEntry& g = gp.groups.back();
            // With something after the number, as in "Client.1.Name", the key falls through to
            // Apply, matches nothing and is reported as unknown.
            if (SplitIndexed(key, "Client", index, field) && field.empty()) return IdValue(g.clients, index, value, false, reason);
            return Apply({TextField("Name", g.name), TextField("Description", g.description)}, key, value, reason, known);
        }
        // No test of kind_ remains because Section lets through only the names handled above and
        // Policy. A new section name needs its branch before this line, or its keys would be
        // looked up in the last policy.
        PolicyEntry& p = gp.policies.back();
        if (SplitIndexed(key, "Group", index, field) && field.empty()) return IdValue(p.groups, index, value, true, reason);
        if (SplitIndexed(key, "FtpServer", index, field))
            return ListValue(p.ftpServers, index, field, value, ServerFields, reason, known);
        if (SplitIndexed(key, "HttpServer", index, field))
            return ListValue(p.httpServers, index, field, value, ServerFields, reason, known);
        if (SplitIndexed(key, "HttpType", index, field))
            return ListValue(p.httpTypes, index, field, value, ObjectTypeFields, reason, known);
        if (SplitIndexed(key, "FtpType", index, field))
            return ListValue(p.ftpTypes, index, field, value, ObjectTypeFields, reason, known);
        return Apply({TextField("Name", p.name), TextField("Description", p.description)}, key, value, reason, known);
    }

    // Every member and policy group names an entry of the file; the built-ins
    // are there.
    bool Finish()
    {
        GroupsPoliciesData& gp = data_.groupsPolicies;
        // One section of these kinds is enough to turn the defaults off; the file must then hold
        // all three built-ins itself. No references can be pending here, as ids are read only
        // inside group and policy sections.
        if (!hasEntities_) {
            gp = DefaultGroupsPolicies();
            return true;
        }
        std::set<GUID, platform::GuidLess> clients, groups;
        for (const ClientEntry& c : gp.clients) clients.insert(c.id);
        for (const GroupEntry& g : gp.groups) groups.insert(g.id);
        // Clients and groups are looked up apart, so a policy's group id is not satisfied by a
        // client with the same id. The message points to the line that refers, not to a missing
        // section.
        for (const Reference& r : references_) {
            const auto& known = r.isGroup ? groups : clients;
            if (!known.count(r.id))
                return Fail(r.line, std::string(r.isGroup ? "group " : "client ") + platform::GuidToAnsi(r.id) +
                                        " has no section of its own");
        }
        if (!clients.count(DefaultClient())) return Fail(0, "the built-in default client " + platform::GuidToAnsi(DefaultClient()) + " is missing");
        if (!groups.count(kDefaultGroupID)) return Fail(0, "the built-in default group " + platform::GuidToAnsi(kDefaultGroupID) + " is missing");
        bool policy = false;
        for (const PolicyEntry& p : gp.policies) policy |= p.id == kDefaultPolicyID;
        if (!policy) return Fail(0, "the built-in default policy " + platform::GuidToAnsi(kDefaultPolicyID) + " is missing");
        return true;
    }

    SettingsData& data_;
    unsigned currentLine_ = 0;
    ParseError& error_;
    std::string section_;  // as written, for messages
    // The first word of the current header; it picks the branch in Value.
    std::string kind_;
    std::set<std::string> seenKeys_;
    // Names of plain sections over the whole file; unlike seenKeys_ it is not cleared at a header.
    std::set<std::string> seenSections_;
    std::set<std::string> seenIds_;
    std::vector<Reference> references_;
    bool hasEntities_ = false;
};

}  // namespace

bool ParseSettings(std::string_view text, SettingsData& data, ParseError& error)
{
    // Clears what an earlier call may have left, so after success the line is 0 and the reason
    // empty.
    error = {};
    Parser parser(data, error);
    return parser.Run(text);
}

}  // namespace settings
