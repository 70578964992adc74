// The registry-script interpreter on Wine's registry: the module's REGISTRY
// resources (linked into this test) applied per user and removed again.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "tests/activex/registrar/fake_registry.h"
#include "activex/base/handles_win32.h"
#include "activex/registrar/registrar_win32.h"

namespace {

using zidav::FailingRegistry;
using zidav::ModuleVariables;
using zidav::RegistrarApply;
using zidav::RegistrarVariables;
using zidav::UpdateRegistryFromResource;
using zidav::Win32RegistryBackend;

// Applies registry scripts to the real registry and reads the outcome back with plain Win32 calls,
// so the checks do not pass through the code they test. Tests of the linked resources go through
// Update, while tests that need their own script or backend call RegistrarApply directly. The
// registry is the shared state: the fixture deletes the same keys before and after each test, and
// a test that registers twice must clear up in between.
const std::u16string kAppId = u"{F54DBCF2-32A3-4D69-AC7E-A496A327A80B}";
// The path holds a space and an apostrophe. The apostrophe is also the scripts' quote mark, so the
// substituted path has to come back from the registry unchanged.
const std::u16string kModule = u"C:\\Fake Dir\\Bob's\\ZIDav.dll";
const std::wstring kClasses = L"Software\\Classes\\";
const std::wstring kClassKey = L"CLSID\\{98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}";
const std::wstring kCompRegKey = L"CLSID\\{816E0BDE-AA22-4F1D-973D-5258DF1D0660}";
const wchar_t kTestKey[] = L"Software\\ZIDavRegistrarTest";

// A key that cannot be opened for any reason, refused access included, counts as absent.
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A string value read back with the plain registry calls.
std::optional<std::wstring> ReadString(HKEY root, const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t buffer[512] = {};
    DWORD type = 0;
    // One character is held back from the size passed. String data may be stored without its
    // terminator, and the zeroed last character then still ends the copy. A value too long for the
    // rest gives an error, hence nullopt.
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    // A missing value, an overlong one and one of another type all come back as nullopt, so a test
    // that must tell a lost value from a lost key also calls KeyExists.
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    return std::wstring(buffer);
}

// Copies unit by unit, which is right where wchar_t has 16 bits, as on Windows.
std::wstring Wide(const std::u16string& s) {
    return std::wstring(s.begin(), s.end());
}

class RegistrarWin32 : public ::testing::Test {
protected:
    // Cleaning first as well removes what an interrupted earlier run left behind. TearDown runs
    // even when an ASSERT ends the test early.
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    // Lists the tests' own keys and not the shared CLSID or Classes keys above them, which hold
    // other programs' entries.
    static void Clean() {
        for (const std::wstring& key :
             {kClasses + kClassKey, kClasses + kCompRegKey, kClasses + L"YRDerUvi.1",
              kClasses + L"YRDerUvi", std::wstring(kTestKey)}) {
            // The result is ignored because a key that is already absent is the usual case here.
            RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        }
    }

    // The null module handle means the running executable, which is where the resources are linked
    // in. Shared-key mode is not offered here; a test that needs it makes the full call itself.
    static HRESULT Update(UINT id, bool registerMode) {
        return UpdateRegistryFromResource(GetModuleHandleW(nullptr), id, registerMode, true,
                                          ModuleVariables(kAppId, kModule));
    }
};

TEST_F(RegistrarWin32, PerUserRegistrationWritesBelowCurrentUserClasses) {
    ASSERT_EQ(S_OK, Update(101, true));
    ASSERT_EQ(S_OK, Update(106, true));
    HKEY hkcu = HKEY_CURRENT_USER;
    const std::wstring cls = kClasses + kClassKey;
    // A null value name reads the key's default value.
    EXPECT_EQ(L"YRDerUvi Class", ReadString(hkcu, cls, nullptr));
    EXPECT_EQ(Wide(kModule), ReadString(hkcu, cls + L"\\InprocServer32", nullptr));
    EXPECT_EQ(L"Apartment", ReadString(hkcu, cls + L"\\InprocServer32", L"ThreadingModel"));
    EXPECT_EQ(L"YRDerUvi.1", ReadString(hkcu, cls + L"\\ProgID", nullptr));
    EXPECT_EQ(L"YRDerUvi", ReadString(hkcu, cls + L"\\VersionIndependentProgID", nullptr));
    EXPECT_EQ(L"{044A8667-08DD-4B96-8C69-D5C32C259868}",
              ReadString(hkcu, cls + L"\\TypeLib", nullptr));
    EXPECT_EQ(L"1.0", ReadString(hkcu, cls + L"\\Version", nullptr));
    EXPECT_TRUE(KeyExists(hkcu, cls + L"\\Programmable"));
    EXPECT_EQ(L"{98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}",
              ReadString(hkcu, kClasses + L"YRDerUvi.1\\CLSID", nullptr));
    EXPECT_EQ(L"YRDerUvi.1", ReadString(hkcu, kClasses + L"YRDerUvi\\CurVer", nullptr));
    EXPECT_EQ(L"CompReg Class", ReadString(hkcu, kClasses + kCompRegKey, nullptr));
    EXPECT_EQ(Wide(kModule),
              ReadString(hkcu, kClasses + kCompRegKey + L"\\InprocServer32", nullptr));
    // Nothing machine-wide.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + kCompRegKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"YRDerUvi.1"));

    // Removal runs in the reverse order of registration.
    ASSERT_EQ(S_OK, Update(106, false));
    ASSERT_EQ(S_OK, Update(101, false));
    EXPECT_FALSE(KeyExists(hkcu, cls));
    EXPECT_FALSE(KeyExists(hkcu, kClasses + kCompRegKey));
    EXPECT_FALSE(KeyExists(hkcu, kClasses + L"YRDerUvi.1"));
    EXPECT_FALSE(KeyExists(hkcu, kClasses + L"YRDerUvi"));
    // The shared CLSID key has to outlive the classes below it.
    EXPECT_TRUE(KeyExists(hkcu, kClasses + L"CLSID"));
}

TEST_F(RegistrarWin32, ForeignContentSurvivesRemoval) {
    ASSERT_EQ(S_OK, Update(106, true));
    HKEY foreign = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, (kClasses + L"YRDerUvi.1\\Foreign").c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, &foreign, nullptr));
    RegCloseKey(foreign);
    ASSERT_EQ(S_OK, Update(106, false));
    // The foreign subkey keeps its parent YRDerUvi.1 alive, while the script's own CLSID subkey
    // beside it goes.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kClasses + L"YRDerUvi.1\\Foreign"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClasses + L"YRDerUvi.1\\CLSID"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClasses + kClassKey));
}

// For a twin module of the other bitness: removal takes the class keys (the
// CLSID subtree, one per registry view) and leaves the ProgIDs both views share.
TEST_F(RegistrarWin32, KeepSharedKeysLeavesProgIdsAndRemovesTheClass) {
    ASSERT_EQ(S_OK, Update(106, true));
    ASSERT_EQ(S_OK, UpdateRegistryFromResource(GetModuleHandleW(nullptr), 106, false, true,
                                               ModuleVariables(kAppId, kModule), true));
    HKEY hkcu = HKEY_CURRENT_USER;
    EXPECT_FALSE(KeyExists(hkcu, kClasses + kClassKey));
    EXPECT_TRUE(KeyExists(hkcu, kClasses + L"CLSID"));
    EXPECT_EQ(L"YRDerUvi Class", ReadString(hkcu, kClasses + L"YRDerUvi.1", nullptr));
    EXPECT_EQ(L"{98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}",
              ReadString(hkcu, kClasses + L"YRDerUvi.1\\CLSID", nullptr));
    EXPECT_EQ(L"YRDerUvi.1", ReadString(hkcu, kClasses + L"YRDerUvi\\CurVer", nullptr));

    // The last module's removal, in the ordinary mode, takes them.
    ASSERT_EQ(S_OK, Update(106, false));
    EXPECT_FALSE(KeyExists(hkcu, kClasses + L"YRDerUvi.1"));
    EXPECT_FALSE(KeyExists(hkcu, kClasses + L"YRDerUvi"));
}

TEST_F(RegistrarWin32, MissingResourceIsASystemError) {
    // System error 1814 arrives wrapped as the HRESULT 0x80070716.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), Update(999, true));
}

// The real registry behind a backend that fails at the Nth write: what a
// failed registration wrote is gone again.
TEST_F(RegistrarWin32, AFailedRegistrationIsRolledBack) {
    const std::u16string script =
        u"HKCR\r\n{\r\n\tYRDerUvi.1 = s 'YRDerUvi Class'\r\n\t{\r\n\t\tCLSID = s 'x'\r\n\t}\r\n"
        u"\tNoRemove CLSID\r\n\t{\r\n\t\tForceRemove {98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}\r\n"
        u"\t\t{\r\n\t\t\tInprocServer32 = s '%MODULE%'\r\n\t\t}\r\n\t}\r\n}\r\n";
    const ModuleVariables vars(kAppId, kModule);
    Win32RegistryBackend real(true);
    FailingRegistry counting(real);
    ASSERT_EQ(S_OK, RegistrarApply(script, vars, counting, true));
    Clean();
    for (int n = 1; n <= counting.writes; ++n) {
        FailingRegistry reg(real);
        reg.failAt = n;
        EXPECT_EQ(FAKE_E_INJECTED, RegistrarApply(script, vars, reg, true)) << "write " << n;
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClasses + L"YRDerUvi.1")) << "write " << n;
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClasses + kClassKey)) << "write " << n;
    }
}

// Other roots than HKCR, and a named value's removal, on the real registry.
TEST_F(RegistrarWin32, OtherRootsAndValues) {
    Win32RegistryBackend registry(false);
    // The script names its root itself and separates its parts with spaces alone. The doubled
    // apostrophe in 'it''s' stands for one, giving it's.
    const std::u16string script =
        u"HKEY_CURRENT_USER { NoRemove Software { ZIDavRegistrarTest = s 'top' "
        u"{ val Name = s 'it''s' Sub { val Other = s 'x' } } } }";
    ASSERT_EQ(S_OK, RegistrarApply(script, {}, registry, true));
    EXPECT_EQ(L"top", ReadString(HKEY_CURRENT_USER, kTestKey, nullptr));
    EXPECT_EQ(L"it's", ReadString(HKEY_CURRENT_USER, kTestKey, L"Name"));
    EXPECT_EQ(L"x", ReadString(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Sub", L"Other"));

    // A foreign named value keeps the key; the script's own value goes.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_SET_VALUE, &key));
    const DWORD one = 1;
    RegSetValueExW(key, L"Foreign", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    RegCloseKey(key);
    ASSERT_EQ(S_OK, RegistrarApply(script, {}, registry, false));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kTestKey));
    // The key was just seen to exist, so nullopt here means that the value itself is gone.
    EXPECT_EQ(std::nullopt, ReadString(HKEY_CURRENT_USER, kTestKey, L"Name"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Sub"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software"));

    // Without the foreign value the key goes too.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_SET_VALUE, &key));
    RegDeleteValueW(key, L"Foreign");
    RegCloseKey(key);
    // Name and Sub went in the first removal, so this one also shows that removing absent entries
    // still succeeds.
    ASSERT_EQ(S_OK, RegistrarApply(script, {}, registry, false));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kTestKey));
}

// The one way the face opens a key into an owner: a failed open or create
// leaves the owner empty (and whatever it held before closed), a successful
// one holds the key.
TEST(RegistryKeyOwner, HoldsOnlyWhatOpened) {
    zidav::UniqueHKey held;
    ASSERT_EQ(ERROR_SUCCESS,
              zidav::OpenRegistryKey(HKEY_CURRENT_USER, L"Software", KEY_READ, &held));
    ASSERT_TRUE(held);
    DWORD subkeys = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(held.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr));

    const std::wstring missing = std::wstring(kTestKey) + L"\\Missing";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              zidav::OpenRegistryKey(HKEY_CURRENT_USER, missing.c_str(), KEY_READ, &held));
    EXPECT_FALSE(held);

    // Created, then opened as it is; a parent that is no key fails empty.
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              zidav::CreateRegistryKey(HKEY_CURRENT_USER, kTestKey, KEY_READ, &held, &disposition));
    EXPECT_TRUE(held);
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    ASSERT_EQ(ERROR_SUCCESS,
              zidav::CreateRegistryKey(HKEY_CURRENT_USER, kTestKey, KEY_READ, &held, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
    EXPECT_NE(ERROR_SUCCESS, zidav::CreateRegistryKey(nullptr, L"X", KEY_READ, &held));
    EXPECT_FALSE(held);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey));
}

}  // namespace
