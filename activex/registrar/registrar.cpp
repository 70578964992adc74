// Registry-script interpreter: variable substitution into one text, tokens
// cut out of that text in place, a parse into arrays of keys and values, and
// the register and remove passes over them. Every block comes from the
// caller's storage and is sized before it is filled, so that nothing grows
// and nothing throws.
#include "activex/registrar/registrar.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "activex/registrar/registry_names.h"

namespace zidav {
namespace {

// Registry keys nest at most 512 levels; a deeper script cannot apply and
// would only cost stack in the parser.
constexpr int kMaxDepth = 512;
// The registry's limit on the length of one key name.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kNoParent = static_cast<size_t>(-1);

// n items of a plain type from the caller's storage, freed with it; zeroed.
template <class T>
class Items {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "plain items only");

public:
    explicit Items(RegistrarStorage from) : storage(from) {}
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;
    ~Items() {
        if (items != nullptr)
            storage.release(items);
    }

    // False, holding nothing, when n items cannot be had.
    bool Allocate(size_t n) {
        if (n == 0)
            n = 1;
        if (n > SIZE_MAX / sizeof(T))
            return false;
        items = static_cast<T*>(storage.allocate(n * sizeof(T)));
        if (items == nullptr)
            return false;
        std::memset(static_cast<void*>(items), 0, n * sizeof(T));
        capacity = n;
        return true;
    }
    T& operator[](size_t i) { return items[i]; }
    const T& operator[](size_t i) const { return items[i]; }
    T* data() { return items; }
    size_t size() const { return capacity; }

private:
    RegistrarStorage storage;
    T* items = nullptr;
    size_t capacity = 0;
};

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

// Replaces every %NAME% with its variable's value and %% with %; with a
// null `out` only counts the units. REGISTRAR_E_SYNTAX for an unknown name
// or a % without its partner.
HRESULT Substitute(std::u16string_view script, const RegistrarVariables& vars, char16_t* out,
                   size_t& length) {
    length = 0;
    auto emit = [&](std::u16string_view part) {
        if (out != nullptr)
            std::memcpy(out + length, part.data(), part.size() * sizeof(char16_t));
        length += part.size();
    };
    size_t pos = 0;
    while (pos < script.size()) {
        const size_t open = script.find(u'%', pos);
        if (open == std::u16string_view::npos) {
            emit(script.substr(pos));
            break;
        }
        emit(script.substr(pos, open - pos));
        const size_t close = script.find(u'%', open + 1);
        if (close == std::u16string_view::npos)
            return REGISTRAR_E_SYNTAX;
        const std::u16string_view name = script.substr(open + 1, close - open - 1);
        if (name.empty()) {
            emit(u"%");
        } else {
            const RegistrarVariable* found = nullptr;
            for (const RegistrarVariable& var : vars) {
                if (SameNoCase(var.name, name)) {
                    found = &var;
                    break;
                }
            }
            if (found == nullptr)
                return REGISTRAR_E_SYNTAX;
            // A script's variables stay far below this; a sum that wraps is refused.
            if (found->value.size() > SIZE_MAX / 4 - length)
                return E_OUTOFMEMORY;
            emit(found->value);
        }
        pos = close + 1;
    }
    return S_OK;
}

// A word or a quoted text of the substituted script, cut out in place and
// ended with a NUL there.
struct Token {
    const char16_t* text;
    size_t length;
    bool quoted;
};

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Splits text[0, size) (a NUL at text[size]) into whitespace-separated words
// and single-quoted texts (a doubled quote inside stands for one quote),
// writing each one's units back in place with a NUL after them. A quote
// inside a word, a quoted text not followed by whitespace, or a missing
// closing quote is REGISTRAR_E_SYNTAX. tokens has room for every token:
// tokens are separated by whitespace, so there are at most size / 2 + 1.
HRESULT Tokenize(char16_t* text, size_t size, Items<Token>& tokens, size_t& count) {
    count = 0;
    size_t pos = 0;
    while (true) {
        while (pos < size && IsSpace(text[pos]))
            ++pos;
        if (pos == size)
            return S_OK;
        Token& token = tokens[count++];
        if (text[pos] == u'\'') {
            token.quoted = true;
            ++pos;
            char16_t* start = text + pos;
            size_t written = 0;
            while (true) {
                if (pos == size)
                    return REGISTRAR_E_SYNTAX;
                if (text[pos] == u'\'') {
                    if (pos + 1 < size && text[pos + 1] == u'\'') {
                        start[written++] = u'\'';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                start[written++] = text[pos++];
            }
            if (pos < size && !IsSpace(text[pos]))
                return REGISTRAR_E_SYNTAX;
            start[written] = u'\0';  // at or before the closing quote
            token.text = start;
            token.length = written;
        } else {
            token.quoted = false;
            char16_t* start = text + pos;
            while (pos < size && !IsSpace(text[pos])) {
                if (text[pos] == u'\'')
                    return REGISTRAR_E_SYNTAX;
                ++pos;
            }
            token.text = start;
            token.length = static_cast<size_t>(text + pos - start);
            text[pos] = u'\0';  // the whitespace after it, or the NUL at the end
        }
        if (pos < size)
            ++pos;
    }
}

enum class KeyFlag {
    kNone,
    kForceRemove,
    kNoRemove
};

// The keys in the order the script names them: the subtree of key i is
// keys [i, end). A key's values lie between it and its end, owned by it.
struct ScriptKey {
    RegistryRoot root;
    const Token* name;
    KeyFlag flag;
    const char16_t* defaultText;  // null: none
    size_t parent;                // kNoParent at the top of a root block
    size_t end;
    const char16_t* path;  // from the root, names joined by '\'
};

struct ScriptValue {
    size_t owner;
    const char16_t* name;
    const char16_t* text;
};

}  // namespace

// The parsed script: its substituted text, the tokens cut out of it, its
// keys and values, and the keys' paths.
struct ScriptTree {
    explicit ScriptTree(RegistrarStorage storage)
        : text(storage), tokens(storage), keys(storage), values(storage), paths(storage) {}

    Items<char16_t> text;
    Items<Token> tokens;
    Items<ScriptKey> keys;
    Items<ScriptValue> values;
    Items<char16_t> paths;
    size_t tokenCount = 0;
    size_t keyCount = 0;
    size_t valueCount = 0;
};

namespace {

bool RootFromName(const Token& name, RegistryRoot& root) {
    static const struct {
        const char16_t* shortName;
        const char16_t* longName;
        RegistryRoot root;
    } kRoots[] = {
        {u"HKCR", u"HKEY_CLASSES_ROOT", RegistryRoot::kClassesRoot},
        {u"HKCU", u"HKEY_CURRENT_USER", RegistryRoot::kCurrentUser},
        {u"HKLM", u"HKEY_LOCAL_MACHINE", RegistryRoot::kLocalMachine},
        {u"HKU", u"HKEY_USERS", RegistryRoot::kUsers},
    };
    const std::u16string_view text(name.text, name.length);
    for (const auto& entry : kRoots) {
        if (SameNoCase(text, entry.shortName) || SameNoCase(text, entry.longName)) {
            root = entry.root;
            return true;
        }
    }
    return false;
}

// Recursive-descent parser over the tokens into the script's keys and
// values, which have room for one of each per token. Every rule answers
// S_OK or REGISTRAR_E_SYNTAX.
class Parser {
public:
    explicit Parser(ScriptTree& into) : script(into) {}

    // script := ( root '{' body '}' )*
    HRESULT ParseScript() {
        while (pos < script.tokenCount) {
            const Token& name = script.tokens[pos++];
            RegistryRoot root = RegistryRoot::kClassesRoot;
            if (name.quoted || !RootFromName(name, root))
                return REGISTRAR_E_SYNTAX;
            if (!Take(u"{"))
                return REGISTRAR_E_SYNTAX;
            HRESULT hr = ParseBody(1, root, kNoParent);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

private:
    bool AtWord(const char16_t* word) const {
        if (pos >= script.tokenCount)
            return false;
        const Token& t = script.tokens[pos];
        return !t.quoted && SameNoCase(std::u16string_view(t.text, t.length), word);
    }

    bool Take(const char16_t* word) {
        if (!AtWord(word))
            return false;
        ++pos;
        return true;
    }

    static bool IsSign(const Token& t) {
        const std::u16string_view s(t.text, t.length);
        return !t.quoted && (s == u"{" || s == u"}" || s == u"=");
    }

    // A word that may name a key or value: not one of the script's signs.
    const Token* TakeName() {
        if (pos >= script.tokenCount || IsSign(script.tokens[pos]))
            return nullptr;
        return &script.tokens[pos++];
    }

    // "= s 'text'"; the caller has seen the '='. Only string values exist here.
    const char16_t* TakeStringValue() {
        if (!Take(u"s"))
            return nullptr;
        if (pos >= script.tokenCount || !script.tokens[pos].quoted)
            return nullptr;
        return script.tokens[pos++].text;
    }

    // One level of the registry: a '\' would open several levels at once.
    static bool ValidKeyName(const Token& name) {
        return name.length != 0 && name.length <= kMaxKeyName &&
               std::u16string_view(name.text, name.length).find(u'\\') == std::u16string_view::npos;
    }

    // body := ( value | key )* '}'   with values allowed below a key only.
    HRESULT ParseBody(int depth, RegistryRoot root, size_t owner) {
        if (depth > kMaxDepth)
            return REGISTRAR_E_SYNTAX;
        while (true) {
            if (pos >= script.tokenCount)
                return REGISTRAR_E_SYNTAX;
            if (Take(u"}"))
                return S_OK;
            if (Take(u"val")) {
                // value := 'val' name '=' 's' 'text'
                const Token* name = TakeName();
                if (owner == kNoParent || name == nullptr || name->length == 0)
                    return REGISTRAR_E_SYNTAX;
                const char16_t* text = Take(u"=") ? TakeStringValue() : nullptr;
                if (text == nullptr)
                    return REGISTRAR_E_SYNTAX;
                script.values[script.valueCount++] = ScriptValue{owner, name->text, text};
                continue;
            }
            // key := [ForceRemove | NoRemove] name ['=' 's' 'text'] ['{' body '}']
            KeyFlag flag = KeyFlag::kNone;
            if (Take(u"ForceRemove")) {
                flag = KeyFlag::kForceRemove;
            } else if (Take(u"NoRemove")) {
                flag = KeyFlag::kNoRemove;
            } else if (AtWord(u"Delete")) {
                // A keyword of the format that this interpreter does not carry out.
                return REGISTRAR_E_SYNTAX;
            }
            const Token* name = TakeName();
            if (name == nullptr || !ValidKeyName(*name))
                return REGISTRAR_E_SYNTAX;
            const size_t index = script.keyCount++;
            ScriptKey& key = script.keys[index];
            key = ScriptKey{root, name, flag, nullptr, owner, index + 1, nullptr};
            if (Take(u"=")) {
                key.defaultText = TakeStringValue();
                if (key.defaultText == nullptr)
                    return REGISTRAR_E_SYNTAX;
            }
            if (Take(u"{")) {
                HRESULT hr = ParseBody(depth + 1, root, index);
                if (FAILED(hr))
                    return hr;
            }
            script.keys[index].end = script.keyCount;
        }
    }

    ScriptTree& script;
    size_t pos = 0;
};

// Each key's path, written into one block: its parent's, a '\' and its name.
HRESULT MakePaths(ScriptTree& script) {
    size_t total = 0;
    for (size_t i = 0; i < script.keyCount; ++i) {
        const ScriptKey& key = script.keys[i];
        size_t length = key.name->length;
        for (size_t p = key.parent; p != kNoParent; p = script.keys[p].parent)
            length += script.keys[p].name->length + 1;
        if (length + 1 > SIZE_MAX / 4 - total)
            return E_OUTOFMEMORY;
        total += length + 1;
    }
    if (!script.paths.Allocate(total))
        return E_OUTOFMEMORY;
    char16_t* at = script.paths.data();
    for (size_t i = 0; i < script.keyCount; ++i) {
        ScriptKey& key = script.keys[i];
        size_t length = 0;
        if (key.parent != kNoParent) {
            const char16_t* parentPath = script.keys[key.parent].path;
            length = std::char_traits<char16_t>::length(parentPath);
            std::memcpy(at, parentPath, length * sizeof(char16_t));
            at[length++] = u'\\';
        }
        std::memcpy(at + length, key.name->text, key.name->length * sizeof(char16_t));
        length += key.name->length;
        at[length] = u'\0';
        key.path = at;
        at += length + 1;
    }
    return S_OK;
}

HRESULT ParseScript(std::u16string_view source, const RegistrarVariables& vars,
                    ScriptTree& script) {
    size_t length = 0;
    HRESULT hr = Substitute(source, vars, nullptr, length);
    if (FAILED(hr))
        return hr;
    if (!script.text.Allocate(length + 1))
        return E_OUTOFMEMORY;
    hr = Substitute(source, vars, script.text.data(), length);
    if (FAILED(hr))
        return hr;
    script.text[length] = u'\0';
    if (!script.tokens.Allocate(length / 2 + 1))
        return E_OUTOFMEMORY;
    hr = Tokenize(script.text.data(), length, script.tokens, script.tokenCount);
    if (FAILED(hr))
        return hr;
    if (!script.keys.Allocate(script.tokenCount) || !script.values.Allocate(script.tokenCount))
        return E_OUTOFMEMORY;
    hr = Parser(script).ParseScript();
    if (FAILED(hr))
        return hr;
    return MakePaths(script);
}

// Register mode, with a journal of what it wrote so that a failure can be
// undone. The journal has room for every entry before the first write, and
// an entry names the script's own keys and values, so that recording one
// and undoing one take no storage: when storage runs out, nothing written
// goes unrecorded. A key counts as created only when the registry says so,
// so that a failure never deletes a key that was there before.
class Registration {
public:
    Registration(RegistryBackend& backend, const ScriptTree& parsed, RegistrarStorage from)
        : registry(backend), script(parsed), storage(from) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() {
        if (journal == nullptr)
            return;
        for (size_t i = 0; i < capacity; ++i)
            journal[i].~Entry();
        storage.release(journal);
    }

    HRESULT Run() {
        // The key and each of its values, default included.
        size_t entries = script.keyCount + script.valueCount;
        for (size_t i = 0; i < script.keyCount; ++i)
            entries += script.keys[i].defaultText != nullptr ? 1 : 0;
        if (!MakeJournal(entries))
            return E_OUTOFMEMORY;
        HRESULT hr = S_OK;
        for (size_t i = 0; i < script.keyCount && SUCCEEDED(hr); i = script.keys[i].end) {
            hr = RegisterKey(i);
        }
        if (FAILED(hr))
            Rollback();
        return hr;
    }

private:
    struct Entry {
        explicit Entry(const RegistrarStorage& from) : priorText(from) {}
        bool createdKey = false;  // else a value set on a key that existed
        RegistryRoot root = RegistryRoot::kClassesRoot;
        const char16_t* path = nullptr;
        const char16_t* name = nullptr;
        RegistryValueState prior = RegistryValueState::kAbsent;
        RegistryText priorText;
    };

    bool MakeJournal(size_t entries) {
        if (entries == 0)
            entries = 1;
        if (entries > SIZE_MAX / sizeof(Entry))
            return false;
        void* block = storage.allocate(entries * sizeof(Entry));
        if (block == nullptr)
            return false;
        journal = static_cast<Entry*>(block);
        for (size_t i = 0; i < entries; ++i)
            new (&journal[i]) Entry(storage);
        capacity = entries;
        return true;
    }

    HRESULT RegisterKey(size_t index) {
        const ScriptKey& key = script.keys[index];
        HRESULT hr;
        if (key.flag == KeyFlag::kForceRemove) {
            bool exists = false;
            hr = registry.KeyExists(key.root, key.path, exists);
            if (FAILED(hr))
                return hr;
            if (exists) {
                hr = registry.DeleteTree(key.root, key.path);
                if (FAILED(hr))
                    return hr;
            }
        }
        bool created = false;
        hr = registry.CreateKey(key.root, key.path, created);
        if (FAILED(hr))
            return hr;
        if (created) {
            Entry& entry = journal[used++];
            entry.createdKey = true;
            entry.root = key.root;
            entry.path = key.path;
        }

        // Values of a key this call created go with the key on rollback.
        if (key.defaultText != nullptr) {
            hr = SetValue(key, u"", key.defaultText, created);
            if (FAILED(hr))
                return hr;
        }
        for (size_t v = 0; v < script.valueCount; ++v) {
            if (script.values[v].owner != index)
                continue;
            hr = SetValue(key, script.values[v].name, script.values[v].text, created);
            if (FAILED(hr))
                return hr;
        }
        for (size_t child = index + 1; child < key.end; child = script.keys[child].end) {
            hr = RegisterKey(child);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    HRESULT SetValue(const ScriptKey& key, const char16_t* name, const char16_t* text,
                     bool keyCreated) {
        if (keyCreated)
            return registry.SetStringValue(key.root, key.path, name, text);
        Entry& entry = journal[used];
        entry.root = key.root;
        entry.path = key.path;
        entry.name = name;
        HRESULT hr = registry.ReadValue(key.root, key.path, name, entry.prior, entry.priorText);
        if (FAILED(hr))
            return hr;
        ++used;
        hr = registry.SetStringValue(key.root, key.path, name, text);
        if (FAILED(hr))
            --used;
        return hr;
    }

    // Undoes the journal newest first. Failures here cannot be reported
    // beyond the one that caused the rollback, so they are passed over.
    void Rollback() {
        while (used > 0) {
            const Entry& entry = journal[--used];
            if (entry.createdKey) {
                registry.DeleteTree(entry.root, entry.path);
            } else if (entry.prior == RegistryValueState::kString) {
                registry.SetStringValue(entry.root, entry.path, entry.name,
                                        entry.priorText.c_str());
            } else if (entry.prior == RegistryValueState::kAbsent) {
                registry.DeleteValue(entry.root, entry.path, entry.name);
            }
            // A value of another type was overwritten with a string; its old
            // content was not kept.
        }
    }

    RegistryBackend& registry;
    const ScriptTree& script;
    RegistrarStorage storage;
    Entry* journal = nullptr;
    size_t capacity = 0;
    size_t used = 0;
};

HRESULT RemoveKey(RegistryBackend& registry, const ScriptTree& script, size_t index) {
    const ScriptKey& key = script.keys[index];
    if (key.flag == KeyFlag::kForceRemove)
        return registry.DeleteTree(key.root, key.path);
    bool exists = false;
    HRESULT hr = registry.KeyExists(key.root, key.path, exists);
    if (FAILED(hr) || !exists)
        return hr;
    for (size_t v = 0; v < script.valueCount; ++v) {
        if (script.values[v].owner != index)
            continue;
        hr = registry.DeleteValue(key.root, key.path, script.values[v].name);
        if (FAILED(hr))
            return hr;
    }
    for (size_t child = index + 1; child < key.end; child = script.keys[child].end) {
        hr = RemoveKey(registry, script, child);
        if (FAILED(hr))
            return hr;
    }
    if (key.flag == KeyFlag::kNoRemove)
        return S_OK;
    bool hasSubkeys = false;
    bool hasNamedValues = false;
    hr = registry.QueryKeyContent(key.root, key.path, hasSubkeys, hasNamedValues);
    if (FAILED(hr))
        return hr;
    if (hasSubkeys || hasNamedValues)
        return S_OK;
    return registry.DeleteTree(key.root, key.path);
}

}  // namespace

char16_t* RegistryText::Reserve(std::size_t n) noexcept {
    Clear();
    if (n >= SIZE_MAX / sizeof(char16_t))
        return nullptr;
    block = static_cast<char16_t*>(storage.allocate((n + 1) * sizeof(char16_t)));
    if (block == nullptr)
        return nullptr;
    block[n] = u'\0';
    length = n;
    return block;
}

void RegistryText::Truncate(std::size_t n) noexcept {
    if (block != nullptr && n <= length) {
        length = n;
        block[n] = u'\0';
    }
}

void RegistryText::Clear() noexcept {
    if (block != nullptr)
        storage.release(block);
    block = nullptr;
    length = 0;
}

ModuleVariables::ModuleVariables(std::u16string_view appId,
                                 std::u16string_view modulePath) noexcept {
    size_t n = 0;
    for (char16_t c : modulePath) {
        if (n + (c == u'\'' ? 2 : 1) > kMaxQuoted) {
            made = static_cast<HRESULT>(0x800700CEu);  // ERROR_FILENAME_EXCED_RANGE
            n = 0;
            break;
        }
        quoted[n++] = c;
        if (c == u'\'')
            quoted[n++] = u'\'';
    }
    items[0] = {u"APPID", appId};
    items[1] = {u"Module", std::u16string_view(quoted, n)};
    items[2] = {u"Module_Raw", modulePath};
    count = 3;
}

ParsedScript::~ParsedScript() {
    Clear();
}

void ParsedScript::Clear() noexcept {
    if (script == nullptr)
        return;
    script->~ScriptTree();
    storage.release(script);
    script = nullptr;
}

HRESULT ParsedScript::Parse(std::u16string_view source, const RegistrarVariables& vars) noexcept {
    Clear();
    if (FAILED(vars.status()))
        return vars.status();
    void* block = storage.allocate(sizeof(ScriptTree));
    if (block == nullptr)
        return E_OUTOFMEMORY;
    script = new (block) ScriptTree(storage);
    const HRESULT hr = ParseScript(source, vars, *script);
    if (FAILED(hr))
        Clear();
    return hr;
}

HRESULT ParsedScript::Apply(RegistryBackend& registry, bool registerMode) const noexcept {
    if (script == nullptr)
        return E_UNEXPECTED;
    if (registerMode)
        return Registration(registry, *script, storage).Run();
    for (size_t i = 0; i < script->keyCount; i = script->keys[i].end) {
        const HRESULT hr = RemoveKey(registry, *script, i);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT RegistrarApply(std::u16string_view source, const RegistrarVariables& vars,
                       RegistryBackend& registry, bool registerMode,
                       const RegistrarStorage& storage) noexcept {
    ParsedScript script(storage);
    const HRESULT hr = script.Parse(source, vars);
    return FAILED(hr) ? hr : script.Apply(registry, registerMode);
}

}  // namespace zidav
