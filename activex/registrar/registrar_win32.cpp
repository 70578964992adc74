// The registry-script interpreter on the Windows registry: a backend over
// the advapi32 registry calls and the loading of REGISTRY resources.
#include "activex/registrar/registrar_win32.h"

#include <climits>
#include <string>

#include "activex/base/handles_win32.h"
#include "activex/registrar/registry_names.h"
#include "core/core_alloc.h"

namespace zidav {
namespace {

// HRESULT_FROM_WIN32 keeps the error code in the low 16 bits, so ERROR_ACCESS_DENIED (5) becomes
// 0x80070005. ERROR_SUCCESS stays 0, which is S_OK.
HRESULT FromWin32(LONG error) {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

const wchar_t* Wide(const char16_t* s) {
    // The cast below copies nothing, so the two character types must have the same width for the
    // system to read the text correctly.
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
    return reinterpret_cast<const wchar_t*>(s);
}

// The core's allocator, where all of the module's storage comes from.
const RegistrarStorage kCoreStorage = {&CoreMalloc, &CoreFree};

// Whether a classes-root path lies outside the CLSID subtree, in the part of
// the registry that WoW64 does not redirect: both bitnesses see those keys.
bool SharedBetweenViews(const char16_t* path) {
    // Held in lower case because the path's characters are folded before the comparison, and this
    // side is not.
    static const char16_t kClsid[] = u"clsid";
    const std::size_t n = sizeof kClsid / sizeof kClsid[0] - 1;
    for (std::size_t i = 0; i < n; ++i) {
        // A path that ends inside the name, such as "CLS", lies outside the subtree like one that
        // differs in a letter.
        if (path[i] == u'\0' || FoldAscii(path[i]) != kClsid[i])
            return true;
    }
    // The name must end where the match ends: "CLSID" and "CLSID\{...}" give false, while "CLSIDX"
    // has a further letter at index 5 and gives true.
    return path[n] != u'\0' && path[n] != u'\\';
}

// A value name for the registry calls: null stands for the default value.
const wchar_t* ValueName(const char16_t* name) {
    return name[0] == u'\0' ? nullptr : Wide(name);
}

// The key that a script's paths below `root` start from: a predefined key,
// or in per-user mode HKEY_CURRENT_USER\\Software\\Classes, opened into *held
// (created first when `create`).
LONG Base(bool perUser, RegistryRoot root, bool create, UniqueHKey* held, HKEY* base) {
    // Predefined keys are used as they are, so *held stays empty for them and nothing is closed.
    switch (root) {
        case RegistryRoot::kClassesRoot:
            *base = HKEY_CLASSES_ROOT;
            break;
        case RegistryRoot::kCurrentUser:
            *base = HKEY_CURRENT_USER;
            break;
        case RegistryRoot::kLocalMachine:
            *base = HKEY_LOCAL_MACHINE;
            break;
        case RegistryRoot::kUsers:
            *base = HKEY_USERS;
            break;
    }
    // Per-user mode redirects the classes root alone; a script that names the local machine or
    // users root still reaches that root.
    if (!perUser || root != RegistryRoot::kClassesRoot)
        return ERROR_SUCCESS;
    // A handle of its own rather than a longer path: joining texts would take storage.
    const REGSAM access = KEY_READ | KEY_WRITE | DELETE;
    // DELETE is among the rights because DeleteTree hands this handle to RegDeleteTreeW, which
    // needs it besides reading.
    const LONG rc = create
                        ? CreateRegistryKey(HKEY_CURRENT_USER, L"Software\\Classes", access, held)
                        : OpenRegistryKey(HKEY_CURRENT_USER, L"Software\\Classes", access, held);
    if (rc != ERROR_SUCCESS)
        return rc;
    *base = held->get();
    // *base borrows the handle that *held owns, so the caller must keep held alive for as long as
    // it uses base.
    return ERROR_SUCCESS;
}

// Opens a script's key with `access`; held empty on a failure.
LONG OpenKey(bool perUser, RegistryRoot root, const char16_t* path, REGSAM access,
             UniqueHKey* key) {
    // Closes the per-user base on return; the key opened below it stays valid, since an open
    // registry key does not depend on its parent's handle.
    UniqueHKey held;
    HKEY base = nullptr;
    LONG rc = Base(perUser, root, false, &held, &base);
    if (rc == ERROR_SUCCESS)
        rc = OpenRegistryKey(base, Wide(path), access, key);
    return rc;
}

}  // namespace

HRESULT Win32RegistryBackend::KeyExists(RegistryRoot root, const char16_t* path, bool& exists) {
    exists = false;
    UniqueHKey key;
    const LONG rc = OpenKey(perUser, root, path, KEY_READ, &key);
    // Only a missing key counts as absent. Another error, such as denied access, is passed on so
    // that it cannot be mistaken for absence.
    if (rc == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    exists = true;
    return S_OK;
}

HRESULT Win32RegistryBackend::CreateKey(RegistryRoot root, const char16_t* path, bool& created) {
    created = false;
    UniqueHKey held;
    HKEY base = nullptr;
    // Passing true creates Software\Classes for a user who does not have it yet; the other
    // operations pass false and leave it uncreated.
    LONG rc = Base(perUser, root, true, &held, &base);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    UniqueHKey key;
    DWORD disposition = 0;
    rc = CreateRegistryKey(base, Wide(path), KEY_READ | KEY_WRITE, &key, &disposition);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    // Must be false for a key that was merely opened: undoing a failed script deletes the keys
    // reported as created, with everything below them.
    created = disposition == REG_CREATED_NEW_KEY;
    return S_OK;
}

HRESULT Win32RegistryBackend::DeleteTree(RegistryRoot root, const char16_t* path) {
    // Answers success without deleting, so the script carries on. With the flag set,
    // "Sample.Control" stays and "CLSID\{...}" is deleted. The flag holds for this backend in both
    // modes, per-user included.
    if (keepSharedKeys && root == RegistryRoot::kClassesRoot && SharedBetweenViews(path))
        return S_OK;
    UniqueHKey held;
    HKEY base = nullptr;
    LONG rc = Base(perUser, root, false, &held, &base);
    if (rc == ERROR_SUCCESS)
        rc = RegDeleteTreeW(base, Wide(path));
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_SUCCESS)
        return S_OK;
    return FromWin32(rc);
}

HRESULT Win32RegistryBackend::ReadValue(RegistryRoot root, const char16_t* path,
                                        const char16_t* name, RegistryValueState& state,
                                        RegistryText& text) {
    // Set before anything can fail, so that each early return leaves a defined state and no old
    // text.
    state = RegistryValueState::kAbsent;
    text.Clear();
    UniqueHKey key;
    // A missing key is a failure here (0x80070002), unlike a missing value, which is answered
    // below with S_OK and kAbsent.
    LONG rc = OpenKey(perUser, root, path, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    // The size may change between the two calls; ask again until it fits.
    while (true) {
        DWORD type = 0;
        DWORD bytes = 0;
        // Without a buffer the call reports the type and the size in bytes.
        rc = RegQueryValueExW(key.get(), ValueName(name), nullptr, &type, nullptr, &bytes);
        if (rc == ERROR_FILE_NOT_FOUND)
            return S_OK;
        if (rc != ERROR_SUCCESS)
            return FromWin32(rc);
        // Both string types are accepted, and the text is read as stored, with environment
        // references in REG_EXPAND_SZ left unexpanded.
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            state = RegistryValueState::kOther;
            return S_OK;
        }
        // The extra unit covers an odd byte count and keeps the buffer from being empty: 8 bytes
        // give 5 units, 7 give 4, and 0 give 1.
        const size_t units = bytes / sizeof(char16_t) + 1;
        char16_t* room = text.Reserve(units);
        if (room == nullptr)
            return E_OUTOFMEMORY;
        DWORD got = static_cast<DWORD>(units * sizeof(char16_t));
        rc = RegQueryValueExW(key.get(), ValueName(name), nullptr, &type,
                              reinterpret_cast<BYTE*>(room), &got);
        // The value grew after its size was asked. The next round asks again, and Reserve replaces
        // the block that was too small.
        if (rc == ERROR_MORE_DATA)
            continue;
        // The value was deleted between the two calls; state is still kAbsent, so only the
        // reserved text has to go.
        if (rc == ERROR_FILE_NOT_FOUND) {
            text.Clear();
            return S_OK;
        }
        if (rc != ERROR_SUCCESS) {
            text.Clear();
            return FromWin32(rc);
        }
        // The type is checked again because the value may have been replaced by one of another
        // type since the first call.
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            text.Clear();
            state = RegistryValueState::kOther;
            return S_OK;
        }
        // The stored data need not end in a NUL; cut at the first one if it does.
        size_t length = got / sizeof(char16_t);
        // got now holds the bytes actually read. For "abc" stored with its NUL that is 8 bytes or
        // 4 units, and the NUL at index 3 cuts the length to 3.
        for (size_t i = 0; i < length; ++i) {
            if (room[i] == u'\0') {
                length = i;
                break;
            }
        }
        text.Truncate(length);
        state = RegistryValueState::kString;
        return S_OK;
    }
}

HRESULT Win32RegistryBackend::SetStringValue(RegistryRoot root, const char16_t* path,
                                             const char16_t* name, const char16_t* text) {
    UniqueHKey key;
    LONG rc = OpenKey(perUser, root, path, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    // With the terminating NUL, as REG_SZ data should be stored.
    const size_t units = std::char_traits<char16_t>::length(text) + 1;
    // Keeps the byte count within a DWORD: at most 0x7FFFFFFF units, or 0xFFFFFFFE bytes, pass, so
    // the cast below loses nothing.
    if (units > MAXDWORD / sizeof(char16_t))
        return E_INVALIDARG;
    const DWORD bytes = static_cast<DWORD>(units * sizeof(char16_t));
    rc = RegSetValueExW(key.get(), ValueName(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        bytes);
    return rc == ERROR_SUCCESS ? S_OK : FromWin32(rc);
}

HRESULT Win32RegistryBackend::DeleteValue(RegistryRoot root, const char16_t* path,
                                          const char16_t* name) {
    UniqueHKey key;
    LONG rc = OpenKey(perUser, root, path, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    rc = RegDeleteValueW(key.get(), ValueName(name));
    // An absent value is already the wanted result, but an absent key has failed above.
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_SUCCESS)
        return S_OK;
    return FromWin32(rc);
}

HRESULT Win32RegistryBackend::QueryKeyContent(RegistryRoot root, const char16_t* path,
                                              bool& hasSubkeys, bool& hasNamedValues) {
    hasSubkeys = false;
    hasNamedValues = false;
    UniqueHKey key;
    LONG rc = OpenKey(perUser, root, path, KEY_READ, &key);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    DWORD subkeys = 0;
    DWORD values = 0;
    DWORD longestValueName = 0;
    // The longest name is counted without its NUL. A lone default value gives 1 and 0, so no named
    // values; a lone value "AppID" gives 1 and 5, so there are some.
    rc = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                          &longestValueName, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    hasSubkeys = subkeys != 0;
    // One value with an empty name is the default value alone.
    hasNamedValues = values > 1 || (values == 1 && longestValueName != 0);
    return S_OK;
}

const RegistrarStorage& ModuleStorage() {
    return kCoreStorage;
}

HRESULT LoadRegistryScript(HMODULE module, UINT resourceId, const RegistrarVariables& vars,
                           ParsedScript& script) noexcept {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"REGISTRY");
    if (found == nullptr) {
        // Zero needs its own answer: HRESULT_FROM_WIN32(0) is S_OK and would report the missing
        // script as a success.
        DWORD error = GetLastError();
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    // Resource data belongs to the loaded module, so nothing is freed here.
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    const char* data = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (data == nullptr) {
        DWORD error = GetLastError();
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    // The script is text: a NUL, if the resource carries one, ends it.
    int length = 0;
    // Bounded by the resource size, as no NUL need be there, and by INT_MAX, as
    // MultiByteToWideChar takes its length as an int.
    while (static_cast<DWORD>(length) < size && length < INT_MAX && data[length] != '\0')
        ++length;

    RegistryText text(kCoreStorage);
    // MultiByteToWideChar rejects a length of 0, so an empty script skips the conversion and
    // reaches the parser as an empty text.
    if (length > 0) {
        // This first call returns the number of units needed. With an explicit length no NUL is
        // counted, and Reserve adds room for one.
        int wide = MultiByteToWideChar(CP_ACP, 0, data, length, nullptr, 0);
        if (wide <= 0)
            return HRESULT_FROM_WIN32(GetLastError());
        char16_t* room = text.Reserve(static_cast<size_t>(wide));
        if (room == nullptr)
            return E_OUTOFMEMORY;
        wide = MultiByteToWideChar(CP_ACP, 0, data, length, reinterpret_cast<wchar_t*>(room), wide);
        if (wide <= 0)
            return HRESULT_FROM_WIN32(GetLastError());
        text.Truncate(static_cast<size_t>(wide));
    }
    return script.Parse(std::u16string_view(text.c_str(), text.size()), vars);
}

HRESULT ApplyRegistryScript(const ParsedScript& script, bool registerMode, bool perUser,
                            bool keepSharedKeys) noexcept {
    Win32RegistryBackend registry(perUser, keepSharedKeys);
    return script.Apply(registry, registerMode);
}

HRESULT UpdateRegistryFromResource(HMODULE module, UINT resourceId, bool registerMode, bool perUser,
                                   const RegistrarVariables& vars, bool keepSharedKeys) noexcept {
    ParsedScript script(kCoreStorage);
    const HRESULT hr = LoadRegistryScript(module, resourceId, vars, script);
    // Loading and parsing are complete before the registry is touched, so a failure in them writes
    // nothing.
    return FAILED(hr) ? hr : ApplyRegistryScript(script, registerMode, perUser, keepSharedKeys);
}

}  // namespace zidav
