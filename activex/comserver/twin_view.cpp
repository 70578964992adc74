// The twin's registry view: finding its registration, and keeping its
// Interface keys through this module's type-library steps.
#include "activex/comserver/twin_view.h"

#include <wchar.h>

#include <string.h>

#include <algorithm>

#include "activex/base/hresult.h"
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

// The saved keys go one after another into one block, as 32-bit words and
// UTF-16 units, each record padded to a word:
//   key     kPresent, name units, name, value count, values, subkey count, subkeys
//   absent  kAbsent, name units, name
//   value   name units, name, type, data bytes, data
// Written twice: once to count the bytes, once into a block of that size.
constexpr DWORD kPresent = 1;
constexpr DWORD kAbsent = 2;
// The longest name saved, with its NUL: key names have at most 255 units,
// and a value name longer than that in an Interface key is not saved.
constexpr DWORD kMaxSavedName = 256;

class Writer {
public:
    // Counts only, with a null block.
    Writer(BYTE* into, size_t capacity) : block(into), room(capacity) {}

    bool Put(const void* data, size_t bytes) {
        const size_t padded = (bytes + 3) & ~size_t(3);
        if (block != nullptr) {
            if (padded > room - used)
                return false;  // the keys grew since they were counted
            memcpy(block + used, data, bytes);
            memset(block + used + bytes, 0, padded - bytes);
        }
        used += padded;
        return true;
    }
    bool Word(DWORD w) { return Put(&w, sizeof w); }
    bool Name(const wchar_t* name, DWORD units) {
        return units < kMaxSavedName && Word(units) && Put(name, units * sizeof(wchar_t));
    }
    size_t size() const { return used; }

private:
    BYTE* block;
    size_t room;
    size_t used = 0;
};

class Reader {
public:
    Reader(const BYTE* from, size_t size) : block(from), end(size) {}

    bool Get(const BYTE** data, size_t bytes) {
        const size_t padded = (bytes + 3) & ~size_t(3);
        if (padded > end - at)
            return false;
        *data = block + at;
        at += padded;
        return true;
    }
    bool Word(DWORD* w) {
        const BYTE* p = nullptr;
        if (!Get(&p, sizeof *w))
            return false;
        memcpy(w, p, sizeof *w);
        return true;
    }
    bool done() const { return at == end; }

private:
    const BYTE* block;
    size_t end;
    size_t at = 0;
};

// An error for a saved block that does not read back: it was written here,
// so this does not happen.
constexpr LONG kUnreadable = ERROR_INVALID_DATA;

// Writes the open key's values and subkeys, after its name and kPresent.
// A name too long to save fails it (ERROR_MORE_DATA).
LONG ReadKey(HKEY key, Writer* out) {
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestValueName = 0, longestData = 0;
    LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr,
                               &values, &longestValueName, &longestData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Room for the terminating NUL, which the lengths leave out.
    const DWORD nameRoom = std::max(longestSubkey, longestValueName) + 1;
    const DWORD dataRoom = longestData + sizeof(wchar_t);
    CoreBlock<wchar_t> name(static_cast<wchar_t*>(CoreMalloc(nameRoom * sizeof(wchar_t))));
    CoreBlock<BYTE> data(static_cast<BYTE*>(CoreMalloc(dataRoom)));
    if (!name || !data)
        return ERROR_OUTOFMEMORY;
    if (!out->Word(values))
        return ERROR_MORE_DATA;
    for (DWORD i = 0; i < values; ++i) {
        DWORD nameLength = nameRoom, dataBytes = dataRoom, type = 0;
        rc = RegEnumValueW(key, i, name.get(), &nameLength, nullptr, &type, data.get(), &dataBytes);
        if (rc != ERROR_SUCCESS)
            return rc;  // a key that changed while it was read is not saved
        if (!out->Name(name.get(), nameLength) || !out->Word(type) || !out->Word(dataBytes) ||
            !out->Put(data.get(), dataBytes))
            return ERROR_MORE_DATA;
    }
    if (!out->Word(subkeys))
        return ERROR_MORE_DATA;
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD nameLength = nameRoom;
        rc = RegEnumKeyExW(key, i, name.get(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            return rc;
        UniqueHKey sub;
        rc = OpenRegistryKey(key, name.get(), KEY_READ, &sub);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (!out->Word(kPresent) || !out->Name(name.get(), nameLength))
            return ERROR_MORE_DATA;
        rc = ReadKey(sub.get(), out);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

// Whether an Interface key names this module's type library in its TypeLib
// subkey, as the library's registration writes it.
bool NamesLibrary(HKEY key) {
    wchar_t libId[40];
    if (StringFromGUID2(LIBID_ZIDavLib, libId, 40) == 0)
        return false;
    UniqueHKey typeLib;
    if (OpenRegistryKey(key, L"TypeLib", KEY_QUERY_VALUE, &typeLib) != ERROR_SUCCESS)
        return false;
    wchar_t text[41] = {};
    DWORD bytes = sizeof text - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(typeLib.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text),
                         &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // Stored with its terminating NUL, or not.
    text[bytes / sizeof(wchar_t)] = L'\0';
    return _wcsicmp(text, libId) == 0;
}

// Writes each of the keys below root: present with all below it, or absent
// (as is, without a twin, a key that names this library).
LONG ReadKeys(HKEY root, const InterfaceIds& ids, bool twin, Writer* out) {
    for (unsigned i = 0; i < ids.count; ++i) {
        const wchar_t* iid = ids.text[i];
        const DWORD units = static_cast<DWORD>(wcslen(iid));
        UniqueHKey key;
        LONG rc = root ? OpenRegistryKey(root, iid, KEY_READ, &key) : ERROR_FILE_NOT_FOUND;
        // Without a twin, a key there that names this library is a leftover
        // of a type-library step (of either module): saved as absent, it goes.
        if (rc == ERROR_SUCCESS && !twin && NamesLibrary(key.get()))
            rc = ERROR_FILE_NOT_FOUND;
        if (rc == ERROR_SUCCESS) {
            if (!out->Word(kPresent) || !out->Name(iid, units))
                return ERROR_MORE_DATA;
            rc = ReadKey(key.get(), out);
            if (rc != ERROR_SUCCESS)
                return rc;
        } else {
            if (rc != ERROR_FILE_NOT_FOUND)
                return rc;
            if (!out->Word(kAbsent) || !out->Name(iid, units))
                return ERROR_MORE_DATA;
        }
    }
    return ERROR_SUCCESS;
}

// A name as the registry calls take it: its units copied with a NUL.
bool TakeName(Reader* in, wchar_t (&name)[kMaxSavedName]) {
    DWORD units = 0;
    const BYTE* p = nullptr;
    if (!in->Word(&units) || units >= kMaxSavedName || !in->Get(&p, units * sizeof(wchar_t)))
        return false;
    memcpy(name, p, units * sizeof(wchar_t));
    name[units] = L'\0';
    return true;
}

// Creates the key named next in `in` below parent (its kPresent read) and
// writes its values and subkeys.
LONG WriteKey(HKEY parent, Reader* in) {
    wchar_t name[kMaxSavedName];
    if (!TakeName(in, name))
        return kUnreadable;
    UniqueHKey key;
    LONG rc = CreateRegistryKey(parent, name, KEY_READ | KEY_WRITE, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    DWORD values = 0;
    if (!in->Word(&values))
        return kUnreadable;
    for (DWORD i = 0; i < values; ++i) {
        DWORD type = 0, bytes = 0;
        const BYTE* data = nullptr;
        if (!TakeName(in, name) || !in->Word(&type) || !in->Word(&bytes) || !in->Get(&data, bytes))
            return kUnreadable;
        rc = RegSetValueExW(key.get(), name[0] == L'\0' ? nullptr : name, 0, type, data, bytes);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    DWORD subkeys = 0;
    if (!in->Word(&subkeys))
        return kUnreadable;
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD kind = 0;
        if (!in->Word(&kind) || kind != kPresent)
            return kUnreadable;
        rc = WriteKey(key.get(), in);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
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
    ModulePath self;
    wchar_t guid[40];
    if (FAILED(GetModulePath(g_zipModule.handle(), &self)) || StringFromGUID2(clsid, guid, 40) == 0)
        return false;
    wchar_t path[96];
    wcscpy(path, L"Software\\Classes\\CLSID\\");
    wcscat(path, guid);
    wcscat(path, L"\\InprocServer32");
    UniqueHKey key;
    if (OpenRegistryKey(ModeRoot(perUser), path, KEY_QUERY_VALUE | otherView, &key) !=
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
           _wcsicmp(server, self.text) != 0;
}

bool TwinRegistered(bool perUser) {
    for (ModuleClassEntry* e = g_zipModule.classesBegin(); e != g_zipModule.classesEnd(); ++e) {
        if (TwinRegistersClass(*e->clsid, perUser))
            return true;
    }
    return false;
}

HRESULT TwinInterfaceKeys::Save(const InterfaceIds& interfaceIds, bool perUser) noexcept {
    saved.reset();
    savedBytes = 0;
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
    Writer counting(nullptr, 0);
    rc = ReadKeys(root.get(), interfaceIds, twin, &counting);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    if (counting.size() == 0)
        return S_OK;  // no keys asked for
    CoreBlock<BYTE> block(static_cast<BYTE*>(CoreMalloc(counting.size())));
    if (!block)
        return E_OUTOFMEMORY;
    Writer writing(block.get(), counting.size());
    rc = ReadKeys(root.get(), interfaceIds, twin, &writing);
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    saved.reset(block.release());
    savedBytes = writing.size();
    return S_OK;
}

HRESULT TwinInterfaceKeys::Restore() const noexcept {
    if (!saved)
        return S_OK;
    UniqueHKey root;
    const LONG opened = OpenInterfaceRoot(forUser, OtherRegistryView(), &root);
    if (opened == ERROR_FILE_NOT_FOUND)
        return S_OK;  // still no Interface key: nothing was written there
    if (opened != ERROR_SUCCESS)
        return FromWin32(opened);
    HRESULT first = S_OK;
    Reader in(saved.get(), savedBytes);
    while (!in.done()) {
        DWORD kind = 0;
        wchar_t name[kMaxSavedName];
        Reader peek = in;  // WriteKey takes the name again
        if (!in.Word(&kind) || !peek.Word(&kind) || !TakeName(&peek, name))
            return SUCCEEDED(first) ? FromWin32(kUnreadable) : first;
        LONG rc = RegDeleteTreeW(root.get(), name);
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS;
        if (kind == kPresent) {
            const LONG written = WriteKey(root.get(), &in);
            if (written == kUnreadable)
                return SUCCEEDED(first) ? FromWin32(kUnreadable) : first;
            if (rc == ERROR_SUCCESS)
                rc = written;
        } else if (!TakeName(&in, name)) {
            return SUCCEEDED(first) ? FromWin32(kUnreadable) : first;
        }
        if (rc != ERROR_SUCCESS && SUCCEEDED(first))
            first = FromWin32(rc);
    }
    return first;
}

}  // namespace zidav
