// The registry-script interpreter on the Windows registry: a backend over
// the advapi32 registry calls and the loading of REGISTRY resources.
#include "activex/registrar/registrar_win32.h"

#include <climits>

#include "activex/base/handles_win32.h"
#include "activex/registrar/registry_names.h"

namespace zidav {
namespace {

HRESULT FromWin32(LONG error) {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

const wchar_t* Wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

// Whether a classes-root path lies outside the CLSID subtree, in the part of
// the registry that WoW64 does not redirect: both bitnesses see those keys.
bool SharedBetweenViews(const std::u16string& path) {
    const std::u16string clsid = u"CLSID";
    const std::size_t n = clsid.size();
    if (path.size() < n || (path.size() > n && path[n] != u'\\'))
        return true;
    return !EqualsNoCase(path.substr(0, n), clsid);
}

// A value name for the registry calls: null stands for the default value.
const wchar_t* ValueName(const std::u16string& name) {
    return name.empty() ? nullptr : Wide(name);
}

}  // namespace

HKEY Win32RegistryBackend::Base(RegistryRoot root) const {
    switch (root) {
        case RegistryRoot::kClassesRoot:
            return perUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
        case RegistryRoot::kCurrentUser:
            return HKEY_CURRENT_USER;
        case RegistryRoot::kLocalMachine:
            return HKEY_LOCAL_MACHINE;
        case RegistryRoot::kUsers:
            return HKEY_USERS;
    }
    return HKEY_CLASSES_ROOT;
}

std::wstring Win32RegistryBackend::FullPath(RegistryRoot root, const std::u16string& path) const {
    std::wstring full;
    if (perUser && root == RegistryRoot::kClassesRoot)
        full = L"Software\\Classes\\";
    full.append(reinterpret_cast<const wchar_t*>(path.data()), path.size());
    return full;
}

HRESULT Win32RegistryBackend::KeyExists(RegistryRoot root, const std::u16string& path,
                                        bool& exists) {
    exists = false;
    UniqueHKey key;
    LONG rc = OpenRegistryKey(Base(root), FullPath(root, path).c_str(), KEY_READ, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    exists = true;
    return S_OK;
}

HRESULT Win32RegistryBackend::CreateKey(RegistryRoot root, const std::u16string& path,
                                        bool& created) {
    created = false;
    UniqueHKey key;
    DWORD disposition = 0;
    LONG rc = CreateRegistryKey(Base(root), FullPath(root, path).c_str(), KEY_READ | KEY_WRITE,
                                &key, &disposition);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    created = disposition == REG_CREATED_NEW_KEY;
    return S_OK;
}

HRESULT Win32RegistryBackend::DeleteTree(RegistryRoot root, const std::u16string& path) {
    if (keepSharedKeys && root == RegistryRoot::kClassesRoot && SharedBetweenViews(path))
        return S_OK;
    LONG rc = RegDeleteTreeW(Base(root), FullPath(root, path).c_str());
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_SUCCESS)
        return S_OK;
    return FromWin32(rc);
}

HRESULT Win32RegistryBackend::ReadValue(RegistryRoot root, const std::u16string& path,
                                        const std::u16string& name, RegistryValueState& state,
                                        std::u16string& text) {
    state = RegistryValueState::kAbsent;
    text.clear();
    UniqueHKey key;
    LONG rc = OpenRegistryKey(Base(root), FullPath(root, path).c_str(), KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    // The size may change between the two calls; ask again until it fits.
    while (true) {
        DWORD type = 0;
        DWORD bytes = 0;
        rc = RegQueryValueExW(key.get(), ValueName(name), nullptr, &type, nullptr, &bytes);
        if (rc == ERROR_FILE_NOT_FOUND)
            return S_OK;
        if (rc != ERROR_SUCCESS)
            return FromWin32(rc);
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            state = RegistryValueState::kOther;
            return S_OK;
        }
        std::u16string buffer(bytes / sizeof(char16_t) + 1, u'\0');
        DWORD got = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
        rc = RegQueryValueExW(key.get(), ValueName(name), nullptr, &type,
                              reinterpret_cast<BYTE*>(&buffer[0]), &got);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc == ERROR_FILE_NOT_FOUND)
            return S_OK;
        if (rc != ERROR_SUCCESS)
            return FromWin32(rc);
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            state = RegistryValueState::kOther;
            return S_OK;
        }
        // The stored data need not end in a NUL; cut at the first one if it does.
        buffer.resize(got / sizeof(char16_t));
        size_t nul = buffer.find(u'\0');
        if (nul != std::u16string::npos)
            buffer.resize(nul);
        text = std::move(buffer);
        state = RegistryValueState::kString;
        return S_OK;
    }
}

HRESULT Win32RegistryBackend::SetStringValue(RegistryRoot root, const std::u16string& path,
                                             const std::u16string& name,
                                             const std::u16string& text) {
    UniqueHKey key;
    LONG rc = OpenRegistryKey(Base(root), FullPath(root, path).c_str(), KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    // With the terminating NUL, as REG_SZ data should be stored.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    rc = RegSetValueExW(key.get(), ValueName(name), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    return rc == ERROR_SUCCESS ? S_OK : FromWin32(rc);
}

HRESULT Win32RegistryBackend::DeleteValue(RegistryRoot root, const std::u16string& path,
                                          const std::u16string& name) {
    UniqueHKey key;
    LONG rc = OpenRegistryKey(Base(root), FullPath(root, path).c_str(), KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    rc = RegDeleteValueW(key.get(), ValueName(name));
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_SUCCESS)
        return S_OK;
    return FromWin32(rc);
}

HRESULT Win32RegistryBackend::QueryKeyContent(RegistryRoot root, const std::u16string& path,
                                              bool& hasSubkeys, bool& hasNamedValues) {
    hasSubkeys = false;
    hasNamedValues = false;
    UniqueHKey key;
    LONG rc = OpenRegistryKey(Base(root), FullPath(root, path).c_str(), KEY_READ, &key);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    DWORD subkeys = 0;
    DWORD values = 0;
    DWORD longestValueName = 0;
    rc = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                          &longestValueName, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    hasSubkeys = subkeys != 0;
    // One value with an empty name is the default value alone.
    hasNamedValues = values > 1 || (values == 1 && longestValueName != 0);
    return S_OK;
}

HRESULT UpdateRegistryFromResource(HMODULE module, UINT resourceId, bool registerMode, bool perUser,
                                   const RegistrarVariables& vars, bool keepSharedKeys) {
    try {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"REGISTRY");
        if (found == nullptr) {
            DWORD error = GetLastError();
            return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
        }
        HGLOBAL loaded = LoadResource(module, found);
        const DWORD size = SizeofResource(module, found);
        const char* data =
            loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        if (data == nullptr) {
            DWORD error = GetLastError();
            return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
        }
        // The script is text: a NUL, if the resource carries one, ends it.
        int length = 0;
        while (static_cast<DWORD>(length) < size && length < INT_MAX && data[length] != '\0')
            ++length;

        std::u16string script;
        if (length > 0) {
            int wide = MultiByteToWideChar(CP_ACP, 0, data, length, nullptr, 0);
            if (wide <= 0)
                return HRESULT_FROM_WIN32(GetLastError());
            script.resize(static_cast<size_t>(wide));
            wide = MultiByteToWideChar(CP_ACP, 0, data, length,
                                       reinterpret_cast<wchar_t*>(&script[0]), wide);
            if (wide <= 0)
                return HRESULT_FROM_WIN32(GetLastError());
            script.resize(static_cast<size_t>(wide));
        }
        Win32RegistryBackend registry(perUser, keepSharedKeys);
        return RegistrarApply(script, vars, registry, registerMode);
    } catch (...) {
        return HResultFromCaught();
    }
}

}  // namespace zidav
