// The platform's own registry helpers: root names, transactions, the file.
#include "Platform/Base/Strings.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Registry/RegistryStore.h"

namespace platform {
namespace {

struct RootName {
    HKEY key;
    const char16_t* longName;
    const char16_t* shortName;
};

// Each root in its two accepted spellings: SplitRegistryPath matches either one, RegistryRootName
// answers the long one.
const RootName kRoots[] = {
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"HKCU"},
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {HKEY_USERS, u"HKEY_USERS", u"HKU"},
};

}  // namespace

// Takes the root from the text before the first backslash and trims backslashes from both ends of
// the remainder, so "hklm\\Software\" gives HKEY_LOCAL_MACHINE and "Software". Doubled backslashes
// inside the subkey stay. On false, root and subKey keep their old values.
bool SplitRegistryPath(std::u16string_view path, HKEY& root, std::u16string& subKey)
{
    const size_t slash = path.find(u'\\');
    // Without a backslash substr yields the whole path, so a bare "HKCU" is a root with an empty
    // subkey.
    const std::u16string_view first = path.substr(0, slash);
    std::u16string_view rest = slash == std::u16string_view::npos ? u"" : path.substr(slash + 1);
    while (!rest.empty() && rest.front() == u'\\') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    for (const auto& entry : kRoots) {
        if (WideCompareNoCase(first, entry.longName) == 0 || WideCompareNoCase(first, entry.shortName) == 0) {
            root = entry.key;
            subKey = std::u16string(rest);
            return true;
        }
    }
    return false;
}

// Compares handle values, so a handle that is not in kRoots gives an empty string.
std::u16string RegistryRootName(HKEY root)
{
    for (const auto& entry : kRoots) {
        if (entry.key == root) return entry.longName;
    }
    return {};
}

LONG RunRegistryTransaction(const std::function<LONG()>& body)
{
    return registry::RegistryStore::Current()->transaction(body);
}

std::string RegistryFilePath() { return registry::RegistryStore::Current()->filePath(); }

std::string RegistryProblem() { return registry::RegistryStore::Current()->problem(); }

}  // namespace platform
