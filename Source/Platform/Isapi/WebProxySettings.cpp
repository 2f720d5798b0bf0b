/*
 * Fills one settings structure from two sources, each overwriting only what it has a usable value
 * for. ReadRegistrySettings has to run before ParseCommandLine, or the registry would win over the
 * arguments.
 */
#include "Platform/Isapi/WebProxySettings.h"

#include "Platform/Base/MultiString.h"
#include "Platform/Base/Strings.h"
#include "Platform/Registry/Registry.h"

namespace webproxy {

namespace {

class Key {
public:
    // A failed open is not reported here; read then returns false for each value and the defaults
    // stand.
    Key() { RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, key_.out()); }

    // The value's bytes, when it has the type; bounded, as any outside input.
    bool read(LPCWSTR name, DWORD wanted, std::u16string* text, DWORD* number) const
    {
        if (!key_) return false;
        // The first query fetches only type and size, so a value of the wrong type is turned down
        // before any data is copied.
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegQueryValueExW(key_.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != wanted)
            return false;
        if (wanted == REG_DWORD) {
            // The size is set to that of the target, so a longer value fails instead of running
            // past the number.
            bytes = sizeof *number;
            return RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(number), &bytes) ==
                   ERROR_SUCCESS;
        }
        if (bytes > (1u << 20)) return false;
        // The extra unit makes room for an odd byte: 5 bytes need 3 units, where 5 / 2 gives 2. If
        // the value has grown beyond the stated size since the first query, the second one fails.
        std::u16string buffer(bytes / sizeof(char16_t) + 1, u'\0');
        if (RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes) !=
            ERROR_SUCCESS)
            return false;
        // Cut to the size now reported. Stored terminators remain in the text, which is why Listen
        // strips them.
        buffer.resize(bytes / sizeof(char16_t));
        *text = buffer;
        return true;
    }

private:
    platform::ScopedKey key_;
};

}  // namespace

void ReadRegistrySettings(WebProxySettings* settings)
{
    Key key;
    std::u16string text;
    DWORD number = 0;
    if (key.read(u"Listen", REG_SZ, &text, &number)) {
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        if (!text.empty()) settings->listen = platform::Narrow(text);
    }
    if (key.read(u"Filters", REG_MULTI_SZ, &text, &number)) {
        // A value that is present replaces the list even when it names no filter.
        settings->filters.clear();
        for (const std::u16string& filter : platform::SplitMultiString(text))
            settings->filters.push_back(platform::Narrow(filter));
    }
    // Zero is ignored and leaves the limit as it was.
    if (key.read(u"MaxConnections", REG_DWORD, &text, &number) && number > 0) settings->options.maxConnections = number;
}

bool ParseCommandLine(const std::vector<std::string>& args, WebProxySettings* settings, std::string* error)
{
    bool filtersGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--service") {
            settings->service = true;
        } else if ((a == "--listen" || a == "--filter") && i + 1 < args.size()) {
            // A flag at the very end has no value and falls through to the error. Arguments before
            // a bad one have already been applied.
            if (a == "--listen") {
                settings->listen = args[++i];
            } else {
                // Only the first --filter clears the list: with x from the registry, "--filter a
                // --filter b" gives a and b.
                if (!filtersGiven) settings->filters.clear();
                filtersGiven = true;
                settings->filters.push_back(args[++i]);
            }
        } else {
            *error = "unknown or incomplete argument: " + a;
            return false;
        }
    }
    return true;
}

}  // namespace webproxy
