// Interpreter of the registry scripts (REGISTRY resources) that the module
// applies to register and unregister itself; free of COM and of Windows.
// Nothing here throws: the interpreter runs on the module's registration
// exports, where storage that cannot be had is an answer, never an exception.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "activex/base/hresult.h"

#ifndef DISP_E_EXCEPTION
#define DISP_E_EXCEPTION ((HRESULT)0x80020009u)
#endif

// The answer to a script that does not parse, names an unknown variable or
// asks for something the interpreter does not do. Nothing is written then.
#define REGISTRAR_E_SYNTAX DISP_E_EXCEPTION

namespace zidav {

// Where the interpreter takes its storage: the module gives it the core's
// allocator, the native tools the C run time's. allocate answers null when
// no storage can be had.
struct RegistrarStorage {
    void* (*allocate)(std::size_t);
    void (*release)(void*);
};
inline constexpr RegistrarStorage kRunTimeStorage = {&std::malloc, &std::free};

// One variable substituted for %NAME% before the script is parsed. Names are
// compared without regard to letter case; values are inserted as they stand.
struct RegistrarVariable {
    std::u16string_view name;
    std::u16string_view value;
};

// The variables of one application: views of texts that the caller keeps
// alive, at most kMax of them. Not copied, so that no copy outlives the texts
// of a ModuleVariables it was made from.
class RegistrarVariables {
public:
    static constexpr std::size_t kMax = 8;

    RegistrarVariables() = default;
    // The first kMax of the list.
    RegistrarVariables(std::initializer_list<RegistrarVariable> list) noexcept {
        for (const RegistrarVariable& v : list) {
            if (count < kMax)
                items[count++] = v;
        }
    }
    RegistrarVariables(const RegistrarVariables&) = delete;
    RegistrarVariables& operator=(const RegistrarVariables&) = delete;

    // S_OK, or why the variables could not be made (then nothing applies).
    HRESULT status() const noexcept { return made; }
    const RegistrarVariable* begin() const noexcept { return items; }
    const RegistrarVariable* end() const noexcept { return items + count; }
    std::size_t size() const noexcept { return count; }
    bool operator==(const RegistrarVariables& o) const noexcept {
        if (count != o.count)
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (items[i].name != o.items[i].name || items[i].value != o.items[i].value)
                return false;
        }
        return true;
    }

protected:
    RegistrarVariable items[kMax] = {};
    std::size_t count = 0;
    HRESULT made = S_OK;
};

// The variables both of the module's scripts receive: APPID; Module, the
// module path with every single quote doubled so that it can stand inside a
// script's quotes; Module_Raw, the path unchanged. The quoted path is held
// here, in kMaxQuoted units: a longer one makes status() (and so
// RegistrarApply) answer 0x800700CE, the system's filename-too-long error.
class ModuleVariables : public RegistrarVariables {
public:
    static constexpr std::size_t kMaxQuoted = 1040;

    ModuleVariables(std::u16string_view appId, std::u16string_view modulePath) noexcept;
    ModuleVariables(const ModuleVariables&) = delete;
    ModuleVariables& operator=(const ModuleVariables&) = delete;

private:
    char16_t quoted[kMaxQuoted];
};

// The four top-level keys a script may name (HKCR or HKEY_CLASSES_ROOT, ...).
enum class RegistryRoot {
    kClassesRoot,
    kCurrentUser,
    kLocalMachine,
    kUsers
};

// Whether a value exists and whether it holds a string.
enum class RegistryValueState {
    kAbsent,
    kString,
    kOther
};

// A text that a backend reads for the interpreter, in the interpreter's
// storage, with a NUL behind it.
class RegistryText {
public:
    explicit RegistryText(RegistrarStorage from = kRunTimeStorage) noexcept : storage(from) {}
    RegistryText(const RegistryText&) = delete;
    RegistryText& operator=(const RegistryText&) = delete;
    ~RegistryText() { Clear(); }

    // Room for n units and the NUL in place of what was held, its length n;
    // the caller writes the n units. Null, holding nothing, without storage.
    char16_t* Reserve(std::size_t n) noexcept;
    // Shortens the text to n units (no more than its length).
    void Truncate(std::size_t n) noexcept;
    void Clear() noexcept;

    const char16_t* c_str() const noexcept { return block ? block : u""; }
    std::size_t size() const noexcept { return length; }

private:
    RegistrarStorage storage;
    char16_t* block = nullptr;
    std::size_t length = 0;
};

// The registry as the interpreter sees it. A key is named by its root and a
// path of names joined by '\' below that root (never empty: a root itself is
// never created, deleted or given values). A value name of u"" is the key's
// default value. Paths, names and texts end in a NUL. Every operation
// answers an HRESULT and must not throw.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;

    // S_OK and `exists`; a failure only when the question could not be asked.
    virtual HRESULT KeyExists(RegistryRoot root, const char16_t* path, bool& exists) = 0;
    // Opens the key, creating it when absent (its parent exists); `created`
    // tells which happened.
    virtual HRESULT CreateKey(RegistryRoot root, const char16_t* path, bool& created) = 0;
    // Deletes the key with everything below it; S_OK when it was absent.
    virtual HRESULT DeleteTree(RegistryRoot root, const char16_t* path) = 0;
    // Reads a value of an existing key: its state, and its text when a
    // string (E_OUTOFMEMORY when the text cannot be held).
    virtual HRESULT ReadValue(RegistryRoot root, const char16_t* path, const char16_t* name,
                              RegistryValueState& state, RegistryText& text) = 0;
    // Sets a string value of an existing key.
    virtual HRESULT SetStringValue(RegistryRoot root, const char16_t* path, const char16_t* name,
                                   const char16_t* text) = 0;
    // Deletes a value of an existing key; S_OK when it was absent.
    virtual HRESULT DeleteValue(RegistryRoot root, const char16_t* path, const char16_t* name) = 0;
    // Whether an existing key has subkeys, and named values (the default
    // value does not count).
    virtual HRESULT QueryKeyContent(RegistryRoot root, const char16_t* path, bool& hasSubkeys,
                                    bool& hasNamedValues) = 0;
};

struct ScriptTree;

// A script parsed with its variables, to be applied in either mode, as
// often as wanted. Its storage is taken when it is parsed: a caller that
// parses first can undo later with no storage at all (remove mode takes
// none).
class ParsedScript {
public:
    explicit ParsedScript(RegistrarStorage from = kRunTimeStorage) noexcept : storage(from) {}
    ParsedScript(const ParsedScript&) = delete;
    ParsedScript& operator=(const ParsedScript&) = delete;
    ~ParsedScript();

    // Parses the script as RegistrarApply describes, in place of what was
    // held; holds nothing on a failure (vars.status() among them).
    HRESULT Parse(std::u16string_view script, const RegistrarVariables& vars) noexcept;
    bool parsed() const noexcept { return script != nullptr; }

    // Applies it as RegistrarApply does; E_UNEXPECTED when nothing is parsed.
    HRESULT Apply(RegistryBackend& registry, bool registerMode) const noexcept;

private:
    void Clear() noexcept;

    RegistrarStorage storage;
    ScriptTree* script = nullptr;
};

// Parses and applies a script in register mode (registerMode true) or remove mode.
//
// The whole script is parsed, with its variables substituted, before the
// registry is touched: REGISTRAR_E_SYNTAX for a malformed script or an
// unknown variable, and nothing is written.
//
// Register mode opens or creates every key named, deleting a ForceRemove
// key's old subtree first, and sets the default and named string values.
// When a step fails, what this call wrote is undone (keys it created are
// deleted, values it set get their previous string back or are deleted) and
// the failing step's HRESULT is returned. A subtree that ForceRemove deleted
// is not brought back. Undoing takes no storage.
//
// Remove mode deletes the named values listed, deletes ForceRemove keys
// with their subtrees, and deletes every other key that is left with no
// subkeys and no named values, unless it is marked NoRemove. Keys that are
// absent are skipped. It stops at the first failing step and returns it.
//
// S_OK on success, E_OUTOFMEMORY when storage ran out (before the first
// write, or as a failed step); never throws.
HRESULT RegistrarApply(std::u16string_view script, const RegistrarVariables& vars,
                       RegistryBackend& registry, bool registerMode,
                       const RegistrarStorage& storage = kRunTimeStorage) noexcept;

}  // namespace zidav
