/*
 * Converts the firewall host's settings between the FirewallSettings struct, registry values and
 * command-line flags. ReadSettings overlays the stored values on the struct it is given,
 * ApplyFlags then overlays the flags, and WriteSettings stores the result. Reading and flags share
 * the same text parsers and numeric bounds, so a value accepted in one place is judged alike in
 * the other. ReadSettings and ApplyFlags change the struct as they go, so after a failure it may
 * hold a mix of old and new values and must not be used.
 */
#include "Platform/Fwx/FirewallSettings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <sstream>

namespace fwx {

namespace {

// Values of the settings key.
constexpr const WCHAR* kSocks = u"Socks";
constexpr const WCHAR* kTransparent = u"Transparent";
constexpr const WCHAR* kForwards = u"Forwards";          // "LISTEN=DEST;LISTEN=DEST"
constexpr const WCHAR* kHttpPorts = u"HttpPorts";
constexpr const WCHAR* kFtpPorts = u"FtpPorts";
constexpr const WCHAR* kFilters = u"Filters";            // "{CLSID};{CLSID}"
// From here on the values are stored as REG_DWORD; the names above hold REG_SZ text.
constexpr const WCHAR* kMaxConnections = u"MaxConnections";
constexpr const WCHAR* kReadSize = u"ReadSize";
constexpr const WCHAR* kIdleSeconds = u"IdleSeconds";
constexpr const WCHAR* kThreads = u"Threads";
constexpr const WCHAR* kFailConnect = u"FailConnect";
constexpr const WCHAR* kFailServerReadAfter = u"FailServerReadAfter";

// Bounds of the numeric settings.
constexpr DWORD kMaxReadSize = 1u << 20;
constexpr DWORD kMaxThreads = 256;

// Drops empty parts, so "80,,81," gives "80" and "81", and an empty text gives no parts at all.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// Accepts plain decimal digits within low..high inclusive and writes *value only on success.
bool ParseNumber(const std::string& text, DWORD low, DWORD high, DWORD* value)
{
    // strtoull would take leading spaces and signs, hence the digit check. Ten digits are enough
    // for 4294967295, and the largest ten-digit text, 9999999999, still fits 64 bits, so an
    // oversized number reaches the range check intact instead of overflowing.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
    if (number < low || number > high) return false;
    *value = static_cast<DWORD>(number);
    return true;
}

// Splits at the first '='. The destination needs a real port to connect to, while a listen port of
// 0 passes. The rule may be half filled when this returns false.
bool ParseForward(const std::string& text, ForwardRule* rule)
{
    const size_t equals = text.find('=');
    return equals != std::string::npos && ParseEndpoint(text.substr(0, equals), &rule->listen) &&
           ParseEndpoint(text.substr(equals + 1), &rule->destination) && rule->destination.sin_port != 0;
}

// Clears the list first, so an empty text means no filters. On a bad CLSID the list keeps the ones
// parsed before it, which is why callers give up on failure.
bool ParseFilters(const std::string& text, std::vector<GUID>* filters)
{
    filters->clear();
    for (const std::string& part : Split(text, ';')) {
        GUID clsid;
        if (FAILED(CLSIDFromString(platform::Widen(part).c_str(), &clsid))) return false;
        filters->push_back(clsid);
    }
    return true;
}

// Ranges are not restored: a list read from "8000-8002" is written as "8000,8001,8002", which
// ParsePortList expands to the same ports.
std::string JoinPorts(const std::vector<uint16_t>& ports)
{
    std::string text;
    for (uint16_t port : ports) text += (text.empty() ? "" : ",") + std::to_string(port);
    return text;
}

// Typed access to the settings key. Check Opened() before using the other methods, since they work
// on key_ without testing it.
class SettingsKey {
public:
    // Writing creates the key when it is missing. Reading does not, so on a machine without stored
    // settings Opened() is false and ReadSettings keeps what it was given.
    SettingsKey(bool write)
    {
        opened_ = write ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                          key_.out(), nullptr) == ERROR_SUCCESS
                        : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, key_.out()) == ERROR_SUCCESS;
    }
    bool Opened() const { return opened_; }

    // Absent: false with *found false. Present: the text (bounded).
    bool Text(LPCWSTR name, std::string* text, bool* found)
    {
        // The first query asks only for type and size, so that a wrong type or an oversized value
        // is refused before anything is allocated.
        DWORD type = 0;
        DWORD bytes = 0;
        *found = RegQueryValueExW(key_.get(), name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS;
        if (!*found) return false;
        if (type != REG_SZ || bytes > 65536) return false;
        // One character more than the stored size: 6 bytes give room for 4 characters. The byte
        // count passed to the second query is that of the whole buffer.
        std::u16string value(bytes / 2 + 1, u'\0');
        bytes = static_cast<DWORD>(value.size() * 2);
        if (RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
            ERROR_SUCCESS)
            return false;
        // Cut to what the second query returned, then strip the terminators, because REG_SZ data
        // comes back as stored, with or without a trailing null.
        value.resize(bytes / 2);
        while (!value.empty() && value.back() == u'\0') value.pop_back();
        *text = platform::Narrow(value);
        return true;
    }
    // The data lands directly in *value and is judged afterwards, so *value can change even when
    // this returns false. ReadSettings passes a local for that reason.
    bool Number(LPCWSTR name, DWORD* value, bool* found)
    {
        DWORD type = 0;
        DWORD bytes = sizeof *value;
        *found = RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) == ERROR_SUCCESS;
        return *found && type == REG_DWORD && bytes == sizeof *value;
    }
    bool SetText(LPCWSTR name, const std::string& text)
    {
        const std::u16string value = platform::Widen(text);
        // The size of a REG_SZ value counts its terminator: "80" is stored as (2 + 1) * 2 = 6
        // bytes.
        return RegSetValueExW(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
    }
    bool SetNumber(LPCWSTR name, DWORD value)
    {
        return RegSetValueExW(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
               ERROR_SUCCESS;
    }

private:
    platform::ScopedKey key_;
    bool opened_ = false;
};

}  // namespace

// Takes a dotted IPv4 address, not a host name, because inet_pton resolves nothing. The result is
// built in a local, so *endpoint is untouched on failure. Port 0 is accepted here; ParseForward
// refuses it for destinations.
bool ParseEndpoint(const std::string& text, sockaddr_in* endpoint)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    sockaddr_in result{};
    result.sin_family = AF_INET;
    DWORD port = 0;
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &result.sin_addr) != 1 ||
        !ParseNumber(text.substr(colon + 1), 0, 65535, &port))
        return false;
    // sockaddr_in holds the port in network byte order; FormatEndpoint converts it back with
    // ntohs.
    result.sin_port = htons(static_cast<uint16_t>(port));
    *endpoint = result;
    return true;
}

// Produces the form ParseEndpoint reads, which WriteSettings relies on for the stored endpoints.
std::string FormatEndpoint(const sockaddr_in& endpoint)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

// Expands ranges into single ports in the order given, so "80,8000-8002" gives 80, 8000, 8001,
// 8002. Duplicates are kept. *ports is replaced only when the whole text is good.
bool ParsePortList(const std::string& text, std::vector<uint16_t>* ports)
{
    std::vector<uint16_t> result;
    for (const std::string& part : Split(text, ',')) {
        const size_t dash = part.find('-');
        DWORD low = 0, high = 0;
        if (dash == std::string::npos) {
            if (!ParseNumber(part, 1, 65535, &low)) return false;
            high = low;
        } else if (!ParseNumber(part.substr(0, dash), 1, 65535, &low) ||
                   !ParseNumber(part.substr(dash + 1), low, 65535, &high)) {
            return false;
        }
        // A single range covers at most 4097 ports. The size test sees the ports gathered before
        // this part, so the last part accepted may carry the list past 8192.
        if (high - low > 4096 || result.size() > 8192) return false;
        // The counter is a DWORD because a 16-bit one would wrap from 65535 to 0 and the loop
        // would not end.
        for (DWORD port = low; port <= high; ++port) result.push_back(static_cast<uint16_t>(port));
    }
    // A port list cannot be empty: "" and "," both fail, and there is no text for "no ports".
    if (result.empty()) return false;
    *ports = std::move(result);
    return true;
}

// Each text value has three outcomes: usable and applied, absent and left as the caller had it, or
// present but unusable, which ends the read with the setting's name in *error. `found` tells the
// last two apart when Text returns false.
bool ReadSettings(FirewallSettings* settings, std::string* error)
{
    SettingsKey key(false);
    if (!key.Opened()) return true;  // nothing set: the defaults
    std::string text;
    bool found = false;
    auto bad = [error](const char* name) {
        *error = std::string("the setting ") + name + " is not usable";
        return false;
    };
    sockaddr_in endpoint;
    if (key.Text(kSocks, &text, &found)) {
        // Empty text is how WriteSettings stores a front that is off. It differs from an absent
        // value, which keeps the caller's setting.
        if (text.empty()) settings->socks.reset();
        else if (!ParseEndpoint(text, &endpoint)) return bad("Socks");
        else settings->socks = endpoint;
    } else if (found) {
        return bad("Socks");
    }
    if (key.Text(kTransparent, &text, &found)) {
        if (text.empty()) settings->transparent.reset();
        else if (!ParseEndpoint(text, &endpoint)) return bad("Transparent");
        else settings->transparent = endpoint;
    } else if (found) {
        return bad("Transparent");
    }
    if (key.Text(kForwards, &text, &found)) {
        // A present value replaces the whole list, even with nothing, so a stored empty text means
        // no forwards.
        settings->forwards.clear();
        for (const std::string& part : Split(text, ';')) {
            ForwardRule rule;
            if (!ParseForward(part, &rule)) return bad("Forwards");
            settings->forwards.push_back(rule);
        }
    } else if (found) {
        return bad("Forwards");
    }
    if (key.Text(kHttpPorts, &text, &found)) {
        if (!ParsePortList(text, &settings->httpPorts)) return bad("HttpPorts");
    } else if (found) {
        return bad("HttpPorts");
    }
    if (key.Text(kFtpPorts, &text, &found)) {
        if (!ParsePortList(text, &settings->ftpPorts)) return bad("FtpPorts");
    } else if (found) {
        return bad("FtpPorts");
    }
    if (key.Text(kFilters, &text, &found)) {
        if (!ParseFilters(text, &settings->filters)) return bad("Filters");
    } else if (found) {
        return bad("Filters");
    }
    // One row per numeric value. `text` repeats the name in narrow characters for the error
    // message, and the bounds are inclusive.
    struct NumberSetting {
        LPCWSTR name;
        const char* text;
        DWORD* value;
        DWORD low, high;
    };
    // The table needs a DWORD to point at, and failConnect is a bool. Starting from the current
    // value keeps it when the registry has none.
    DWORD failConnect = settings->failConnect ? 1 : 0;
    const NumberSetting numbers[] = {
        {kMaxConnections, "MaxConnections", &settings->maxConnections, 1, 1u << 20},
        {kReadSize, "ReadSize", &settings->readSize, 1, kMaxReadSize},
        {kIdleSeconds, "IdleSeconds", &settings->idleSeconds, 0, 86400},
        {kThreads, "Threads", &settings->threads, 0, kMaxThreads},
        {kFailConnect, "FailConnect", &failConnect, 0, 1},
        {kFailServerReadAfter, "FailServerReadAfter", &settings->failServerReadAfter, 0, 0xFFFFFFFF},
    };
    for (const NumberSetting& number : numbers) {
        // Read into a local so that an out-of-range number does not reach the setting.
        DWORD value = 0;
        if (key.Number(number.name, &value, &found)) {
            if (value < number.low || value > number.high) return bad(number.text);
            *number.value = value;
        } else if (found) {
            return bad(number.text);
        }
    }
    settings->failConnect = failConnect != 0;
    return true;
}

// Stores all settings, defaults included, so later changes to the defaults in the struct do not
// affect an installed service. The writes stop at the first failure and those already made stay.
bool WriteSettings(const FirewallSettings& settings, std::string* error)
{
    SettingsKey key(true);
    if (!key.Opened()) {
        *error = "cannot write the settings key";
        return false;
    }
    // Joined with the same separators that Split and ParseForward take apart: ';' between entries
    // and '=' inside a forward.
    std::string forwards, filters;
    for (const ForwardRule& rule : settings.forwards)
        forwards += (forwards.empty() ? "" : ";") + FormatEndpoint(rule.listen) + "=" + FormatEndpoint(rule.destination);
    for (const GUID& clsid : settings.filters)
        filters += (filters.empty() ? "" : ";") + platform::Narrow(platform::GuidToString(clsid));
    // Fronts that are off are written as empty text rather than skipped; otherwise an older
    // endpoint would remain in the key and come back on the next read.
    bool ok = key.SetText(kSocks, settings.socks ? FormatEndpoint(*settings.socks) : "") &&
              key.SetText(kTransparent, settings.transparent ? FormatEndpoint(*settings.transparent) : "") &&
              key.SetText(kForwards, forwards) && key.SetText(kHttpPorts, JoinPorts(settings.httpPorts)) &&
              key.SetText(kFtpPorts, JoinPorts(settings.ftpPorts)) && key.SetText(kFilters, filters) &&
              key.SetNumber(kMaxConnections, settings.maxConnections) && key.SetNumber(kReadSize, settings.readSize) &&
              key.SetNumber(kIdleSeconds, settings.idleSeconds) && key.SetNumber(kThreads, settings.threads) &&
              key.SetNumber(kFailConnect, settings.failConnect ? 1 : 0) &&
              key.SetNumber(kFailServerReadAfter, settings.failServerReadAfter);
    if (!ok) *error = "cannot write the settings";
    return ok;
}

// Works from left to right, so of a repeated single-valued flag the last one wins. Unrecognized
// arguments are collected in `rest` without an error, leaving the caller to judge them.
bool ApplyFlags(const std::vector<std::string>& args, FirewallSettings* settings, std::vector<std::string>* rest,
                std::string* error)
{
    // The first --forward replaces the stored list and later ones add to it, so flags never mix
    // with stored forwards. With two stored and one given, one remains. --filter works the same
    // way.
    bool forwardsGiven = false, filtersGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Takes the next argument as the flag's value and advances i, so the loop does not see
        // that argument as a flag.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                *error = flag + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string text;
        sockaddr_in endpoint;
        DWORD number = 0;
        // Reads `text` by reference at the time of the call, so it must run after value() has
        // filled it.
        auto fail = [&]() {
            *error = "bad value for " + flag + ": " + text;
            return false;
        };
        if (flag == "--socks" || flag == "--transparent") {
            if (!value(&text)) return false;
            if (text == "off") {
                (flag == "--socks" ? settings->socks : settings->transparent).reset();
                continue;
            }
            if (!ParseEndpoint(text, &endpoint)) return fail();
            (flag == "--socks" ? settings->socks : settings->transparent) = endpoint;
        } else if (flag == "--forward") {
            ForwardRule rule;
            // When value() fails, text is still empty and the message it set is kept; fail() would
            // overwrite it.
            if (!value(&text) || !ParseForward(text, &rule)) return text.empty() ? false : fail();
            if (!forwardsGiven) settings->forwards.clear();
            forwardsGiven = true;
            settings->forwards.push_back(rule);
        } else if (flag == "--http-ports" || flag == "--ftp-ports") {
            if (!value(&text)) return false;
            if (!ParsePortList(text, flag == "--http-ports" ? &settings->httpPorts : &settings->ftpPorts)) return fail();
        } else if (flag == "--filter") {
            std::vector<GUID> one;
            // ParseFilters accepts a list, but one flag names one filter, so "{CLSID};{CLSID}" is
            // refused here.
            if (!value(&text) || !ParseFilters(text, &one) || one.size() != 1) return text.empty() ? false : fail();
            if (!filtersGiven) settings->filters.clear();
            filtersGiven = true;
            settings->filters.push_back(one[0]);
        } else if (flag == "--max-connections" || flag == "--read-size" || flag == "--idle-seconds" ||
                   flag == "--threads" || flag == "--fail-server-read-after") {
            if (!value(&text)) return false;
            // The names must match those tested in the branch above: a flag listed there without a
            // row here would be consumed and change nothing. The bounds are those of ReadSettings,
            // so a number accepted from a flag can be read back after --install.
            struct {
                const char* flag;
                DWORD* value;
                DWORD low, high;
            } const numbers[] = {{"--max-connections", &settings->maxConnections, 1, 1u << 20},
                                 {"--read-size", &settings->readSize, 1, kMaxReadSize},
                                 {"--idle-seconds", &settings->idleSeconds, 0, 86400},
                                 {"--threads", &settings->threads, 0, kMaxThreads},
                                 {"--fail-server-read-after", &settings->failServerReadAfter, 0, 0xFFFFFFFF}};
            for (const auto& entry : numbers) {
                if (flag != entry.flag) continue;
                if (!ParseNumber(text, entry.low, entry.high, &number)) return fail();
                *entry.value = number;
            }
        } else if (flag == "--fail-connect") {
            // Takes no value and can only switch the setting on; a stored 1 stays in force without
            // the flag.
            settings->failConnect = true;
        } else {
            rest->push_back(flag);
        }
    }
    return true;
}

}  // namespace fwx
