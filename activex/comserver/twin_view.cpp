// The twin's registry view: finding its registration, and keeping its
// Interface keys through this module's type-library steps.
#include "activex/comserver/twin_view.h"

#include <wchar.h>

#include <algorithm>

#include "activex/comserver/module.h"
#include "activex/comserver/module_path.h"
#include "ZIDav_h.h"

namespace zidav {
namespace {

HRESULT FromWin32(LONG error) {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

HKEY ModeRoot(bool perUser) {
    return perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Reads the values and subkeys of the open key into *saved.
LONG ReadKey(HKEY key, SavedRegistryKey* saved) {
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestValueName = 0, longestData = 0;
    LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr,
                               &values, &longestValueName, &longestData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    saved->present = true;
    // Room for the terminating NUL, which the lengths leave out.
    std::vector<wchar_t> name(std::max(longestSubkey, longestValueName) + 1);
    std::vector<BYTE> data(longestData + sizeof(wchar_t));
    for (DWORD i = 0; i < values; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataBytes = static_cast<DWORD>(data.size()), type = 0;
        rc = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(),
                           &dataBytes);
        if (rc != ERROR_SUCCESS)
            return rc;  // a key that changed while it was read is not saved
        saved->values.push_back(
            SavedRegistryKey::Value{std::wstring(name.data(), nameLength), type,
                                    std::vector<BYTE>(data.begin(), data.begin() + dataBytes)});
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        rc = RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            return rc;
        SavedRegistryKey child;
        child.name.assign(name.data(), nameLength);
        UniqueHKey sub;
        rc = OpenRegistryKey(key, child.name.c_str(), KEY_READ, &sub);
        if (rc != ERROR_SUCCESS)
            return rc;
        rc = ReadKey(sub.get(), &child);
        if (rc != ERROR_SUCCESS)
            return rc;
        saved->subkeys.push_back(std::move(child));
    }
    return ERROR_SUCCESS;
}

// Creates saved.name below parent and writes its values and subkeys.
LONG WriteKey(HKEY parent, const SavedRegistryKey& saved) {
    UniqueHKey key;
    LONG rc = CreateRegistryKey(parent, saved.name.c_str(), KEY_READ | KEY_WRITE, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    for (const SavedRegistryKey::Value& v : saved.values) {
        rc = RegSetValueExW(key.get(), v.name.empty() ? nullptr : v.name.c_str(), 0, v.type,
                            v.data.data(), static_cast<DWORD>(v.data.size()));
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    for (const SavedRegistryKey& child : saved.subkeys) {
        rc = WriteKey(key.get(), child);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

// Whether a saved Interface key names this module's type library in its
// TypeLib subkey, as the library's registration writes it.
bool NamesLibrary(const SavedRegistryKey& saved) {
    wchar_t libId[40];
    if (StringFromGUID2(LIBID_ZIDavLib, libId, 40) == 0)
        return false;
    for (const SavedRegistryKey& sub : saved.subkeys) {
        if (_wcsicmp(sub.name.c_str(), L"TypeLib") != 0)
            continue;
        for (const SavedRegistryKey::Value& v : sub.values) {
            if (!v.name.empty() || (v.type != REG_SZ && v.type != REG_EXPAND_SZ))
                continue;
            std::wstring text(reinterpret_cast<const wchar_t*>(v.data.data()),
                              v.data.size() / sizeof(wchar_t));
            // Stored with its terminating NUL, or not.
            text.resize(wcsnlen(text.c_str(), text.size()));
            return _wcsicmp(text.c_str(), libId) == 0;
        }
    }
    return false;
}

}  // namespace

REGSAM OtherRegistryView() {
#if defined(_WIN64)
    return KEY_WOW64_32KEY;
#else
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64)
        return 0;
    return KEY_WOW64_64KEY;
#endif
}

// The view flag goes on the open of Interface itself, the redirected key:
// a handle to it is the view's own copy, and every path below it stays there.
LONG OpenInterfaceRoot(bool perUser, REGSAM view, UniqueHKey* held) {
    return OpenRegistryKey(ModeRoot(perUser), L"Software\\Classes\\Interface",
                           KEY_READ | KEY_WRITE | DELETE | view, held);
}

bool TwinRegistersClass(const CLSID& clsid, bool perUser) {
    const REGSAM otherView = OtherRegistryView();
    if (otherView == 0)
        return false;
    std::wstring self;
    wchar_t guid[40];
    if (FAILED(GetModulePath(g_zipModule.handle(), &self)) || StringFromGUID2(clsid, guid, 40) == 0)
        return false;
    const std::wstring path =
        std::wstring(L"Software\\Classes\\CLSID\\") + guid + L"\\InprocServer32";
    UniqueHKey key;
    if (OpenRegistryKey(ModeRoot(perUser), path.c_str(), KEY_QUERY_VALUE | otherView, &key) !=
        ERROR_SUCCESS)
        return false;
    wchar_t server[MAX_PATH + 1] = {};
    DWORD bytes = sizeof(server) - sizeof(wchar_t), type = 0;
    const LONG rc = RegQueryValueExW(key.get(), nullptr, nullptr, &type,
                                     reinterpret_cast<BYTE*>(server), &bytes);
    // A path too long to read is not this module's: it has one of at most MAX_PATH.
    if (rc == ERROR_MORE_DATA)
        return true;
    return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) &&
           _wcsicmp(server, self.c_str()) != 0;
}

bool TwinRegistered(bool perUser) {
    for (ModuleClassEntry* e = g_zipModule.classesBegin(); e != g_zipModule.classesEnd(); ++e) {
        if (TwinRegistersClass(*e->clsid, perUser))
            return true;
    }
    return false;
}

HRESULT TwinInterfaceKeys::Save(const std::vector<std::wstring>& interfaceIds, bool perUser) {
    keys.clear();
    forUser = perUser;
    const REGSAM otherView = OtherRegistryView();
    if (otherView == 0)
        return S_OK;
    const bool twin = TwinRegistered(perUser);
    // Per-user classes need not be split by bitness (Wine's are not): there
    // the other view may be this module's own, and only a twin's keys are kept.
    if (perUser && !twin)
        return S_OK;
    UniqueHKey root;
    LONG rc = OpenInterfaceRoot(perUser, otherView, &root);
    // With no Interface key at all, every key is saved as absent.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return FromWin32(rc);
    std::vector<SavedRegistryKey> read;
    for (const std::wstring& iid : interfaceIds) {
        SavedRegistryKey saved;
        saved.name = iid;
        UniqueHKey key;
        rc = root ? OpenRegistryKey(root.get(), iid.c_str(), KEY_READ, &key) : ERROR_FILE_NOT_FOUND;
        if (rc == ERROR_SUCCESS) {
            rc = ReadKey(key.get(), &saved);
            if (rc != ERROR_SUCCESS)
                return FromWin32(rc);
        } else if (rc != ERROR_FILE_NOT_FOUND) {
            return FromWin32(rc);
        }
        // Without a twin, a key there that names this library is a leftover
        // of a type-library step (of either module): it goes.
        if (!twin && NamesLibrary(saved))
            saved = SavedRegistryKey{iid};
        read.push_back(std::move(saved));
    }
    keys = std::move(read);
    return S_OK;
}

HRESULT TwinInterfaceKeys::Restore() const {
    if (keys.empty())
        return S_OK;
    UniqueHKey root;
    const LONG opened = OpenInterfaceRoot(forUser, OtherRegistryView(), &root);
    if (opened == ERROR_FILE_NOT_FOUND)
        return S_OK;  // still no Interface key: nothing was written there
    if (opened != ERROR_SUCCESS)
        return FromWin32(opened);
    HRESULT first = S_OK;
    for (const SavedRegistryKey& saved : keys) {
        LONG rc = RegDeleteTreeW(root.get(), saved.name.c_str());
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS;
        if (rc == ERROR_SUCCESS && saved.present)
            rc = WriteKey(root.get(), saved);
        if (rc != ERROR_SUCCESS && SUCCEEDED(first))
            first = FromWin32(rc);
    }
    return first;
}

}  // namespace zidav
