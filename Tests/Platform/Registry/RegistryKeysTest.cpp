// Keys: creation, case, the predefined keys, access rights, deletion,
// enumeration and transactions.
#include <gtest/gtest.h>
#include <unistd.h>

#include "RegistryTestSupport.h"

namespace {

using namespace registrytest;

// Runs the key side of the registry API against the fixture's machine root and compares the
// returned status codes, names and counts with Windows behaviour. Tests build their starting keys
// with Create, which asks for all access, then open further handles by other paths or with fewer
// rights and act through those. SubKeyNames and ValueNames turn an open key into a list of names,
// so order and spelling can be compared at once. Handles are held in Key objects local to the test
// body, because TearDown expects the live handle count to be back at its SetUp value.
class RegistryKeys : public RegistryTest {};

// Asks for index 0, 1, 2 and so on until the call reports ERROR_NO_MORE_ITEMS. Another failure,
// such as a handle without the right to enumerate, is recorded as a test failure and ends the walk
// with the names found so far. The buffer fits a name of 255 characters and its terminator.
std::vector<std::u16string> SubKeyNames(HKEY key)
{
    std::vector<std::u16string> names;
    WCHAR name[256];
    for (DWORD index = 0;; ++index) {
        // Must be set anew each round: the call takes the buffer's capacity here and overwrites it
        // with the name's length without terminator. Left alone, the length of a short name would
        // become the capacity for the next one.
        DWORD chars = 256;
        const LONG status = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            EXPECT_EQ(status, LONG(ERROR_NO_MORE_ITEMS));
            return names;
        }
        names.emplace_back(name, chars);
    }
}

// Works like SubKeyNames, but on values. Value names may be far longer than key names, so one of
// 256 characters or more would not fit and would end the walk with a failed expectation; the names
// used in these tests are short.
std::vector<std::u16string> ValueNames(HKEY key)
{
    std::vector<std::u16string> names;
    WCHAR name[256];
    for (DWORD index = 0;; ++index) {
        DWORD chars = 256;
        const LONG status = RegEnumValueW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            EXPECT_EQ(status, LONG(ERROR_NO_MORE_ITEMS));
            return names;
        }
        names.emplace_back(name, chars);
    }
}

TEST_F(RegistryKeys, CreateMakesEveryMissingKeyAndSaysWhetherItWasNew)
{
    Key key;
    DWORD disposition = 0;
    // A, B and C are all missing, and one call makes the three. The trailing backslash is accepted
    // and names the same key as the path without it in the next call.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B\\C\\", 0, nullptr, 0, KEY_READ, nullptr,
                              key.out(), &disposition),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B\\C", 0, nullptr, 0, KEY_READ, nullptr, key.out(),
                              &disposition),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // B was never created by name, so opening it proves that the parents were made. This handle
    // has KEY_READ and is the one that is refused a subkey below.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B", 0, KEY_READ, key.out()), LONG(ERROR_SUCCESS));
    // Through a key opened for reading only, no new subkey.
    Key denied;
    EXPECT_EQ(RegCreateKeyExW(key.get(), u"New", 0, nullptr, 0, KEY_READ, nullptr, denied.out(), nullptr),
              LONG(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\Missing", 0, KEY_READ, denied.out()),
              LONG(ERROR_FILE_NOT_FOUND));
    // A failed open must leave the output null, so that no stale handle is used or closed later.
    EXPECT_EQ(denied.get(), nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", 0, KEY_READ, denied.out()), LONG(ERROR_BAD_PATHNAME));
    // One character more than a key name may have. The length is judged before the lookup, or this
    // would be ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(256, u'x').c_str(), 0, KEY_READ, denied.out()),
              LONG(ERROR_INVALID_PARAMETER));
}

TEST_F(RegistryKeys, NamesIgnoreCaseAndKeepIt)
{
    Key key;
    Create(key, u"SOFTWARE\\Classes\\CLSID\\{3FC16AE3-6CCA-4bc6-A611-2BF6540C16F1}");
    ASSERT_EQ(Set(key.get(), u"AppID", REG_SZ, Bytes(u"{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}")),
              LONG(ERROR_SUCCESS));
    // Replaces the data but not the name: the first spelling, AppID, is the one that ValueNames
    // must report further down.
    ASSERT_EQ(Set(key.get(), u"APPID", REG_SZ, Bytes(u"again")), LONG(ERROR_SUCCESS));  // the same value

    Key upper;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\CLASSES\\clsid\\{3FC16AE3-6CCA-4BC6-A611-2BF6540C16F1}",
                            0, KEY_READ, upper.out()),
              LONG(ERROR_SUCCESS));
    DWORD type;
    std::vector<BYTE> data;
    ASSERT_EQ(Get(upper.get(), u"appid", type, data), LONG(ERROR_SUCCESS));
    EXPECT_EQ(data, Bytes(u"again"));
    EXPECT_EQ(ValueNames(upper.get()), std::vector<std::u16string>{u"AppID"});
    Key clsid;
    // Reaches the same key through the classes view. The enumeration must give the spelling used
    // at creation, with 4bc6, although the key was last opened as 4BC6.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, clsid.out()), LONG(ERROR_SUCCESS));
    EXPECT_EQ(SubKeyNames(clsid.get()), std::vector<std::u16string>{u"{3FC16AE3-6CCA-4bc6-A611-2BF6540C16F1}"});

    // Latin-1 letters fold as well.
    Key latin;
    Create(latin, u"SOFTWARE\\\u00c4rger");
    DWORD disposition = 0;
    // Creating rather than opening makes a folding error visible: if U+00C4 and U+00E4 counted as
    // different letters, a second key would appear and the disposition would be
    // REG_CREATED_NEW_KEY.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\\u00e4RGER", 0, nullptr, 0, KEY_READ, nullptr,
                              latin.out(), &disposition),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
}

TEST_F(RegistryKeys, ClassesRootIsAViewOfTheMachineClassesAndCurrentUserAUserKey)
{
    // Two handles to one key, opened by two paths. Each writes a value that the other must read,
    // so the view can be no copy in either direction.
    Key viaView, viaMachine;
    Create(viaView, u"AppID\\{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}", HKEY_CLASSES_ROOT);
    ASSERT_EQ(Set(viaView.get(), u"LocalService", REG_SZ, Bytes(u"Ubrasvc")), LONG(ERROR_SUCCESS));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\AppID\\{50E4FA83-1050-41D3-8B90-5B3D15EFB0E0}",
                            0, KEY_ALL_ACCESS, viaMachine.out()),
              LONG(ERROR_SUCCESS));
    DWORD type;
    std::vector<BYTE> data;
    ASSERT_EQ(Get(viaMachine.get(), u"LocalService", type, data), LONG(ERROR_SUCCESS));
    EXPECT_EQ(data, Bytes(u"Ubrasvc"));
    ASSERT_EQ(Set(viaMachine.get(), u"ServiceParameters", REG_SZ, Bytes(u"-Service")), LONG(ERROR_SUCCESS));
    EXPECT_EQ(Get(viaView.get(), u"ServiceParameters", type, data), LONG(ERROR_SUCCESS));
    // The test's root starts without subkeys under the machine classes, so the one made above is
    // the whole list.
    EXPECT_EQ(SubKeyNames(HKEY_CLASSES_ROOT), std::vector<std::u16string>{u"AppID"});

    Key user, users;
    Create(user, u"Software\\UbraTest", HKEY_CURRENT_USER);
    // The current user's key sits under HKEY_USERS by its effective user id in decimal: for id
    // 1000 the path opened below is 1000\Software\UbraTest.
    const std::u16string uid = platform::Widen(std::to_string(::geteuid()));
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, (uid + u"\\Software\\UbraTest").c_str(), 0, KEY_READ, users.out()),
              LONG(ERROR_SUCCESS));
    // A predefined key opens as itself and closes as a no-op.
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, &same), LONG(ERROR_SUCCESS));
    EXPECT_EQ(same, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), LONG(ERROR_SUCCESS));
    // A number that is neither a predefined key nor a handle given out must come back as an error
    // status.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x7ffc)), LONG(ERROR_INVALID_HANDLE));
}

TEST_F(RegistryKeys, EachHandleAllowsOnlyTheRightsItWasOpenedFor)
{
    {
        // Sub and the value v give both enumerations something at index 0. Sub is made first so
        // that setup ends up on the parent, where v belongs. The inner block closes the handle
        // before the cases run.
        Key setup;
        Create(setup, u"SOFTWARE\\UbraTest\\Sub");
        Create(setup, u"SOFTWARE\\UbraTest");
        ASSERT_EQ(Set(setup.get(), u"v", REG_DWORD, Dword(1)), LONG(ERROR_SUCCESS));
    }
    enum Operation { kQuery, kSet, kDeleteValue, kCreateSubKey, kEnumKeys, kEnumValues, kInfo };
    struct Case {
        REGSAM access;
        Operation operation;
        LONG result;
    };
    // Each row opens the same key with `access` and tries one operation. KEY_READ covers querying
    // and enumerating, KEY_WRITE covers setting values and creating subkeys, and neither includes
    // the other. The single rights show the split more finely: KEY_SET_VALUE is enough to delete a
    // value, and KEY_QUERY_VALUE lists values but not subkeys. GENERIC_READ must act like
    // KEY_READ.
    const Case cases[] = {
        {KEY_READ, kQuery, ERROR_SUCCESS},
        {KEY_READ, kSet, ERROR_ACCESS_DENIED},
        {KEY_READ, kDeleteValue, ERROR_ACCESS_DENIED},
        {KEY_READ, kCreateSubKey, ERROR_ACCESS_DENIED},
        {KEY_READ, kEnumKeys, ERROR_SUCCESS},
        {KEY_WRITE, kQuery, ERROR_ACCESS_DENIED},
        {KEY_WRITE, kSet, ERROR_SUCCESS},
        {KEY_WRITE, kCreateSubKey, ERROR_SUCCESS},
        {KEY_WRITE, kEnumKeys, ERROR_ACCESS_DENIED},
        {KEY_WRITE, kEnumValues, ERROR_ACCESS_DENIED},
        {KEY_WRITE, kInfo, ERROR_ACCESS_DENIED},
        {KEY_SET_VALUE, kDeleteValue, ERROR_SUCCESS},
        {KEY_QUERY_VALUE, kEnumValues, ERROR_SUCCESS},
        {KEY_QUERY_VALUE, kEnumKeys, ERROR_ACCESS_DENIED},
        {KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, kSet, ERROR_SUCCESS},
        {GENERIC_READ, kInfo, ERROR_SUCCESS},
        {GENERIC_READ, kSet, ERROR_ACCESS_DENIED},
        {KEY_ALL_ACCESS, kCreateSubKey, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        Key key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\UbraTest", 0, c.access, key.out()),
                  LONG(ERROR_SUCCESS));
        // `value` serves two operations, as the data buffer of kQuery and as the subkey count of
        // kInfo. `chars` must match the size of `name`, or the enumerations could fail for lack of
        // room instead of lack of rights.
        DWORD value = 0, size = sizeof value, chars = 16;
        WCHAR name[16];
        const DWORD one = 1;
        Key child;
        LONG result = 0;
        switch (c.operation) {
        case kQuery:
            result = RegQueryValueExW(key.get(), u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            break;
        case kSet:
            result = RegSetValueExW(key.get(), u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
            break;
        case kDeleteValue: result = RegDeleteValueW(key.get(), u"v"); break;
        case kCreateSubKey:
            result = RegCreateKeyExW(key.get(), u"Made", 0, nullptr, 0, KEY_READ, nullptr, child.out(), nullptr);
            // Clears the way for later rows. The status is ignored, since after a refused creation
            // there is nothing to delete.
            RegDeleteKeyW(key.get(), u"Made");
            break;
        case kEnumKeys:
            result = RegEnumKeyExW(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
            break;
        case kEnumValues:
            result = RegEnumValueW(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
            break;
        case kInfo:
            result = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &value, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
            break;
        }
        EXPECT_EQ(result, c.result) << "access 0x" << std::hex << c.access << " operation " << c.operation;
        // Later rows need v again. Without this, the KEY_QUERY_VALUE row that lists values right
        // after the deletion would get ERROR_NO_MORE_ITEMS instead of success.
        if (c.operation == kDeleteValue && result == ERROR_SUCCESS) {
            Key restore;
            Create(restore, u"SOFTWARE\\UbraTest");
            Set(restore.get(), u"v", REG_DWORD, Dword(1));
        }
    }
}

TEST_F(RegistryKeys, DeletionFollowsTheWindowsRules)
{
    Key parent, child, grandChild;
    Create(parent, u"SOFTWARE\\UbraTest");
    Create(child, u"SOFTWARE\\UbraTest\\Child");
    Create(grandChild, u"SOFTWARE\\UbraTest\\Child\\Grand");

    // Child still has Grand below it, and RegDeleteKeyW removes a key only when it has no subkeys.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\UbraTest\\Child"), LONG(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteKeyW(parent.get(), u"Missing"), LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegDeleteValueW(parent.get(), u"Missing"), LONG(ERROR_FILE_NOT_FOUND));
    // The name may be a path of several keys, and it ignores case like the other lookups.
    EXPECT_EQ(RegDeleteKeyW(parent.get(), u"child\\GRAND"), LONG(ERROR_SUCCESS));
    // grandChild was opened before the deletion. Its handle stays open but no longer leads to a
    // key, so even a query that asks for nothing fails.
    EXPECT_EQ(RegQueryInfoKeyW(grandChild.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_KEY_DELETED));

    // Marks the old Child, so that the key made later under the same name can be told from it by
    // the missing v.
    ASSERT_EQ(Set(child.get(), u"v", REG_DWORD, Dword(1)), LONG(ERROR_SUCCESS));
    Create(grandChild, u"SOFTWARE\\UbraTest\\Child\\Grand");
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\UbraTest\\Child"), LONG(ERROR_SUCCESS));
    // Handles to deleted keys fail, also when a key of the same name is made again.
    Key again;
    Create(again, u"SOFTWARE\\UbraTest\\Child");
    DWORD size = 4, value;
    Key sub;
    // The path exists again at this point, yet the old handle must not reach the new key: a handle
    // belongs to the key it was opened on, not to the name.
    EXPECT_EQ(RegQueryValueExW(child.get(), u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              LONG(ERROR_KEY_DELETED));
    EXPECT_EQ(Set(child.get(), u"v", REG_DWORD, Dword(2)), LONG(ERROR_KEY_DELETED));
    EXPECT_EQ(RegCreateKeyExW(grandChild.get(), u"x", 0, nullptr, 0, KEY_READ, nullptr, sub.out(), nullptr),
              LONG(ERROR_KEY_DELETED));
    EXPECT_EQ(RegOpenKeyExW(child.get(), u"", 0, KEY_READ, sub.out()), LONG(ERROR_KEY_DELETED));
    EXPECT_EQ(RegQueryValueExW(again.get(), u"v", nullptr, nullptr, nullptr, nullptr), LONG(ERROR_FILE_NOT_FOUND));
    // Closing is the one call that still works on a handle to a deleted key. The release that
    // follows keeps the Key object from closing it a second time.
    EXPECT_EQ(RegCloseKey(child.get()), LONG(ERROR_SUCCESS));
    child.release();

    // RegDeleteTreeW without a subkey empties the key and keeps it.
    ASSERT_EQ(Set(parent.get(), u"w", REG_DWORD, Dword(1)), LONG(ERROR_SUCCESS));
    EXPECT_EQ(RegDeleteTreeW(parent.get(), nullptr), LONG(ERROR_SUCCESS));
    // Starts at 9 so that a call which left the counts unwritten could not pass for an empty key.
    // Before the deletion there was one subkey, Child, and one value, w.
    DWORD subKeys = 9, values = 9;
    EXPECT_EQ(RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);

    // The keys that every machine has stay.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"), LONG(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), LONG(ERROR_ACCESS_DENIED));
    // An empty name means the key of the handle itself, here the machine root.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), LONG(ERROR_ACCESS_DENIED));
}

TEST_F(RegistryKeys, EnumerationOrderBuffersAndCounts)
{
    Key key, sub;
    Create(key, u"SOFTWARE\\UbraTest");
    // Created out of order on purpose: subkeys must come back sorted by name, unlike the values
    // below.
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) Create(sub, u"SOFTWARE\\UbraTest\\" + std::u16string(name));
    for (const char16_t* name : {u"zeta", u"Eta", u"theta-long-name"}) {
        ASSERT_EQ(Set(key.get(), name, REG_BINARY, std::vector<BYTE>(3, 1)), LONG(ERROR_SUCCESS));
    }
    // Setting zeta again grows it from 3 to 40 bytes but must not move it from first place.
    ASSERT_EQ(Set(key.get(), u"zeta", REG_BINARY, std::vector<BYTE>(40, 1)), LONG(ERROR_SUCCESS));
    EXPECT_EQ(SubKeyNames(key.get()), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
    // Values keep the order in which they were first set.
    EXPECT_EQ(ValueNames(key.get()), (std::vector<std::u16string>{u"zeta", u"Eta", u"theta-long-name"}));

    WCHAR name[8];
    DWORD chars = 5;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr), LONG(ERROR_MORE_DATA));
    chars = 6;
    EXPECT_EQ(RegEnumKeyExW(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr), LONG(ERROR_SUCCESS));
    EXPECT_EQ(chars, 5u);
    EXPECT_EQ(RegEnumKeyExW(key.get(), 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_NO_MORE_ITEMS));
    // The name fits, as zeta and its terminator take 5 of 8 characters, so ERROR_MORE_DATA comes
    // from the data buffer. `bytes` then holds the size needed, 40, not the 4 available.
    BYTE data[4];
    DWORD bytes = sizeof data, type = 0;
    chars = 8;
    EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &chars, nullptr, &type, data, &bytes), LONG(ERROR_MORE_DATA));
    EXPECT_EQ(bytes, 40u);
    EXPECT_EQ(RegEnumValueW(key.get(), 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_NO_MORE_ITEMS));

    DWORD subKeys = 0, longestKey = 0, values = 0, longestName = 0, largest = 0;
    FILETIME written{};
    // Lengths are in characters without terminator: 5 for Alpha and gamma, 15 for theta-long-name.
    // The largest value is zeta with 40 bytes.
    ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, &longestKey, nullptr, &values,
                               &longestName, &largest, nullptr, &written),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(longestKey, 5u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(longestName, 15u);
    EXPECT_EQ(largest, 40u);
    // A FILETIME counts 100-nanosecond steps from 1601, so its high half is nonzero for a
    // present-day time and zero only if it was not filled in.
    EXPECT_GT(written.dwHighDateTime, 0u);
}

TEST_F(RegistryKeys, ATransactionCommitsAllOrNothing)
{
    Key made;
    // The callback's status decides: a result other than ERROR_SUCCESS drops its changes and is
    // handed back to the caller. `made` lives outside the callback so that its handle can be tried
    // afterwards.
    const LONG failed = platform::RunRegistryTransaction([&] {
        Create(made, u"SOFTWARE\\UbraTest\\Partial");
        Set(made.get(), u"v", REG_DWORD, Dword(1));
        return LONG(ERROR_INVALID_DATA);
    });
    EXPECT_EQ(failed, LONG(ERROR_INVALID_DATA));
    Key probe;
    // Looks for the parent, which Create made on the way to Partial. It must be gone too, not just
    // the last key.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\UbraTest", 0, KEY_READ, probe.out()),
              LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Set(made.get(), u"v", REG_DWORD, Dword(1)), LONG(ERROR_KEY_DELETED));

    EXPECT_EQ(platform::RunRegistryTransaction([&] {
                  Create(made, u"SOFTWARE\\UbraTest\\Whole");
                  Set(made.get(), u"a", REG_DWORD, Dword(1));
                  Set(made.get(), u"b", REG_DWORD, Dword(2));
                  return LONG(ERROR_SUCCESS);
              }),
              LONG(ERROR_SUCCESS));
    // Makes the reads below come from the file, so they prove that both values were written out,
    // and that the open handle finds its key again after a reload.
    ReplaceRegistryFile();
    EXPECT_EQ(GetDword(made.get(), u"a"), 1u);
    EXPECT_EQ(GetDword(made.get(), u"b"), 2u);
}

}  // namespace
