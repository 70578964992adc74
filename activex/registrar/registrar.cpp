// Registry-script interpreter: variable substitution, a parser into a tree of
// keys and values, and the register and remove passes over that tree.
#include "activex/registrar/registrar.h"

#include <cstddef>
#include <new>

#include "activex/registrar/registry_names.h"

namespace zidav {
namespace {

// Registry keys nest at most 512 levels; a deeper script cannot apply and
// would only cost stack in the parser.
constexpr int kMaxDepth = 512;
// The registry's limit on the length of one key name.
constexpr size_t kMaxKeyName = 255;

// Replaces every %NAME% with its variable's value and %% with %.
// REGISTRAR_E_SYNTAX for an unknown name or a % without its partner.
HRESULT Substitute(const std::u16string& script, const RegistrarVariables& vars,
                   std::u16string& out) {
    out.clear();
    out.reserve(script.size());
    size_t pos = 0;
    while (pos < script.size()) {
        size_t open = script.find(u'%', pos);
        if (open == std::u16string::npos) {
            out.append(script, pos, std::u16string::npos);
            break;
        }
        out.append(script, pos, open - pos);
        size_t close = script.find(u'%', open + 1);
        if (close == std::u16string::npos)
            return REGISTRAR_E_SYNTAX;
        std::u16string name = script.substr(open + 1, close - open - 1);
        if (name.empty()) {
            out.push_back(u'%');
        } else {
            const std::u16string* value = nullptr;
            for (const auto& var : vars) {
                if (EqualsNoCase(var.first, name)) {
                    value = &var.second;
                    break;
                }
            }
            if (value == nullptr)
                return REGISTRAR_E_SYNTAX;
            out += *value;
        }
        pos = close + 1;
    }
    return S_OK;
}

struct Token {
    std::u16string text;
    bool quoted = false;
};

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Splits the text into whitespace-separated words and single-quoted texts
// (a doubled quote inside stands for one quote). A quote inside a word, a
// quoted text not followed by whitespace, or a missing closing quote is
// REGISTRAR_E_SYNTAX.
HRESULT Tokenize(const std::u16string& text, std::vector<Token>& tokens) {
    size_t pos = 0;
    const size_t size = text.size();
    while (true) {
        while (pos < size && IsSpace(text[pos]))
            ++pos;
        if (pos == size)
            return S_OK;
        Token token;
        if (text[pos] == u'\'') {
            token.quoted = true;
            ++pos;
            while (true) {
                if (pos == size)
                    return REGISTRAR_E_SYNTAX;
                if (text[pos] == u'\'') {
                    if (pos + 1 < size && text[pos + 1] == u'\'') {
                        token.text.push_back(u'\'');
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                token.text.push_back(text[pos++]);
            }
            if (pos < size && !IsSpace(text[pos]))
                return REGISTRAR_E_SYNTAX;
        } else {
            while (pos < size && !IsSpace(text[pos])) {
                if (text[pos] == u'\'')
                    return REGISTRAR_E_SYNTAX;
                token.text.push_back(text[pos++]);
            }
        }
        tokens.push_back(std::move(token));
    }
}

enum class KeyFlag {
    kNone,
    kForceRemove,
    kNoRemove
};

struct ScriptValue {
    std::u16string name;
    std::u16string text;
};

struct ScriptKey {
    std::u16string name;
    KeyFlag flag = KeyFlag::kNone;
    bool hasDefault = false;
    std::u16string defaultText;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
    RegistryRoot root = RegistryRoot::kClassesRoot;
    std::vector<ScriptKey> subkeys;
};

bool RootFromName(const std::u16string& name, RegistryRoot& root) {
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
    for (const auto& entry : kRoots) {
        if (EqualsNoCase(name, entry.shortName) || EqualsNoCase(name, entry.longName)) {
            root = entry.root;
            return true;
        }
    }
    return false;
}

// Recursive-descent parser over the token list. Every rule answers S_OK or
// REGISTRAR_E_SYNTAX.
class Parser {
public:
    explicit Parser(const std::vector<Token>& input) : tokens(input) {}

    // script := ( root '{' body '}' )*
    HRESULT ParseScript(std::vector<ScriptRoot>& roots) {
        while (pos < tokens.size()) {
            const Token& name = tokens[pos++];
            ScriptRoot root;
            if (name.quoted || !RootFromName(name.text, root.root))
                return REGISTRAR_E_SYNTAX;
            if (!Take(u"{"))
                return REGISTRAR_E_SYNTAX;
            std::vector<ScriptValue> values;
            HRESULT hr = ParseBody(1, root.subkeys, values, false);
            if (FAILED(hr))
                return hr;
            roots.push_back(std::move(root));
        }
        return S_OK;
    }

private:
    bool AtWord(const char16_t* word) const {
        return pos < tokens.size() && !tokens[pos].quoted && EqualsNoCase(tokens[pos].text, word);
    }

    bool Take(const char16_t* word) {
        if (!AtWord(word))
            return false;
        ++pos;
        return true;
    }

    // A word that may name a key or value: not one of the script's signs.
    bool TakeName(std::u16string& name) {
        if (pos >= tokens.size())
            return false;
        const Token& token = tokens[pos];
        if (!token.quoted && (token.text == u"{" || token.text == u"}" || token.text == u"=")) {
            return false;
        }
        name = token.text;
        ++pos;
        return true;
    }

    // "= s 'text'"; the caller has seen the '='. Only string values exist here.
    bool TakeStringValue(std::u16string& text) {
        if (!Take(u"s"))
            return false;
        if (pos >= tokens.size() || !tokens[pos].quoted)
            return false;
        text = tokens[pos++].text;
        return true;
    }

    // body := ( value | key )* '}'   with values allowed below a key only.
    HRESULT ParseBody(int depth, std::vector<ScriptKey>& subkeys, std::vector<ScriptValue>& values,
                      bool allowValues) {
        if (depth > kMaxDepth)
            return REGISTRAR_E_SYNTAX;
        while (true) {
            if (pos >= tokens.size())
                return REGISTRAR_E_SYNTAX;
            if (Take(u"}"))
                return S_OK;
            if (Take(u"val")) {
                // value := 'val' name '=' 's' 'text'
                ScriptValue value;
                if (!allowValues || !TakeName(value.name) || value.name.empty())
                    return REGISTRAR_E_SYNTAX;
                if (!Take(u"=") || !TakeStringValue(value.text))
                    return REGISTRAR_E_SYNTAX;
                values.push_back(std::move(value));
                continue;
            }
            // key := [ForceRemove | NoRemove] name ['=' 's' 'text'] ['{' body '}']
            ScriptKey key;
            if (Take(u"ForceRemove")) {
                key.flag = KeyFlag::kForceRemove;
            } else if (Take(u"NoRemove")) {
                key.flag = KeyFlag::kNoRemove;
            } else if (AtWord(u"Delete")) {
                // A keyword of the format that this interpreter does not carry out.
                return REGISTRAR_E_SYNTAX;
            }
            if (!TakeName(key.name) || !ValidKeyName(key.name))
                return REGISTRAR_E_SYNTAX;
            if (Take(u"=")) {
                if (!TakeStringValue(key.defaultText))
                    return REGISTRAR_E_SYNTAX;
                key.hasDefault = true;
            }
            if (Take(u"{")) {
                HRESULT hr = ParseBody(depth + 1, key.subkeys, key.values, true);
                if (FAILED(hr))
                    return hr;
            }
            subkeys.push_back(std::move(key));
        }
    }

    // One level of the registry: a '\' would open several levels at once.
    static bool ValidKeyName(const std::u16string& name) {
        return !name.empty() && name.size() <= kMaxKeyName &&
               name.find(u'\\') == std::u16string::npos;
    }

    const std::vector<Token>& tokens;
    size_t pos = 0;
};

HRESULT ParseScript(const std::u16string& script, const RegistrarVariables& vars,
                    std::vector<ScriptRoot>& roots) {
    std::u16string text;
    HRESULT hr = Substitute(script, vars, text);
    if (FAILED(hr))
        return hr;
    std::vector<Token> tokens;
    hr = Tokenize(text, tokens);
    if (FAILED(hr))
        return hr;
    return Parser(tokens).ParseScript(roots);
}

std::u16string ChildPath(const std::u16string& parent, const std::u16string& name) {
    if (parent.empty())
        return name;
    std::u16string path = parent;
    path.push_back(u'\\');
    path += name;
    return path;
}

// Register mode, with a journal of what it wrote so that a failure can be
// undone. An entry is recorded before its write and dropped when the write
// fails, so the journal never misses a write, even if memory runs out.
class Registration {
public:
    explicit Registration(RegistryBackend& backend) : registry(backend) {}

    HRESULT Run(const std::vector<ScriptRoot>& roots) {
        HRESULT hr = S_OK;
        try {
            for (const ScriptRoot& root : roots) {
                for (const ScriptKey& key : root.subkeys) {
                    hr = RegisterKey(root.root, std::u16string(), key);
                    if (FAILED(hr))
                        break;
                }
                if (FAILED(hr))
                    break;
            }
        } catch (...) {
            Rollback();
            throw;
        }
        if (FAILED(hr))
            Rollback();
        return hr;
    }

private:
    struct Entry {
        bool createdKey = false;  // else a value set on a key that existed
        RegistryRoot root = RegistryRoot::kClassesRoot;
        std::u16string path;
        std::u16string name;
        RegistryValueState prior = RegistryValueState::kAbsent;
        std::u16string priorText;
    };

    HRESULT RegisterKey(RegistryRoot root, const std::u16string& parent, const ScriptKey& key) {
        const std::u16string path = ChildPath(parent, key.name);
        HRESULT hr;
        if (key.flag == KeyFlag::kForceRemove) {
            bool exists = false;
            hr = registry.KeyExists(root, path, exists);
            if (FAILED(hr))
                return hr;
            if (exists) {
                hr = registry.DeleteTree(root, path);
                if (FAILED(hr))
                    return hr;
            }
        }
        Entry entry;
        entry.createdKey = true;
        entry.root = root;
        entry.path = path;
        journal.push_back(std::move(entry));
        bool created = false;
        hr = registry.CreateKey(root, path, created);
        if (FAILED(hr) || !created)
            journal.pop_back();
        if (FAILED(hr))
            return hr;

        // Values of a key this call created go with the key on rollback.
        if (key.hasDefault) {
            hr = SetValue(root, path, std::u16string(), key.defaultText, created);
            if (FAILED(hr))
                return hr;
        }
        for (const ScriptValue& value : key.values) {
            hr = SetValue(root, path, value.name, value.text, created);
            if (FAILED(hr))
                return hr;
        }
        for (const ScriptKey& subkey : key.subkeys) {
            hr = RegisterKey(root, path, subkey);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    HRESULT SetValue(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                     const std::u16string& text, bool keyCreated) {
        if (keyCreated)
            return registry.SetStringValue(root, path, name, text);
        Entry entry;
        entry.root = root;
        entry.path = path;
        entry.name = name;
        HRESULT hr = registry.ReadValue(root, path, name, entry.prior, entry.priorText);
        if (FAILED(hr))
            return hr;
        journal.push_back(std::move(entry));
        hr = registry.SetStringValue(root, path, name, text);
        if (FAILED(hr))
            journal.pop_back();
        return hr;
    }

    // Undoes the journal newest first. Failures here cannot be reported
    // beyond the one that caused the rollback, so they are passed over.
    void Rollback() noexcept {
        for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
            try {
                if (it->createdKey) {
                    registry.DeleteTree(it->root, it->path);
                } else if (it->prior == RegistryValueState::kString) {
                    registry.SetStringValue(it->root, it->path, it->name, it->priorText);
                } else if (it->prior == RegistryValueState::kAbsent) {
                    registry.DeleteValue(it->root, it->path, it->name);
                }
                // A value of another type was overwritten with a string; its old
                // content was not kept.
            } catch (...) {
            }
        }
        journal.clear();
    }

    RegistryBackend& registry;
    std::vector<Entry> journal;
};

HRESULT RemoveKey(RegistryBackend& registry, RegistryRoot root, const std::u16string& parent,
                  const ScriptKey& key) {
    const std::u16string path = ChildPath(parent, key.name);
    if (key.flag == KeyFlag::kForceRemove)
        return registry.DeleteTree(root, path);
    bool exists = false;
    HRESULT hr = registry.KeyExists(root, path, exists);
    if (FAILED(hr) || !exists)
        return hr;
    for (const ScriptValue& value : key.values) {
        hr = registry.DeleteValue(root, path, value.name);
        if (FAILED(hr))
            return hr;
    }
    for (const ScriptKey& subkey : key.subkeys) {
        hr = RemoveKey(registry, root, path, subkey);
        if (FAILED(hr))
            return hr;
    }
    if (key.flag == KeyFlag::kNoRemove)
        return S_OK;
    bool hasSubkeys = false;
    bool hasNamedValues = false;
    hr = registry.QueryKeyContent(root, path, hasSubkeys, hasNamedValues);
    if (FAILED(hr))
        return hr;
    if (hasSubkeys || hasNamedValues)
        return S_OK;
    return registry.DeleteTree(root, path);
}

}  // namespace

HRESULT RegistrarApply(const std::u16string& script, const RegistrarVariables& vars,
                       RegistryBackend& registry, bool registerMode) {
    try {
        std::vector<ScriptRoot> roots;
        HRESULT hr = ParseScript(script, vars, roots);
        if (FAILED(hr))
            return hr;
        if (registerMode)
            return Registration(registry).Run(roots);
        for (const ScriptRoot& root : roots) {
            for (const ScriptKey& key : root.subkeys) {
                hr = RemoveKey(registry, root.root, std::u16string(), key);
                if (FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    } catch (...) {
        return HResultFromCaught();
    }
}

RegistrarVariables ModuleVariables(const std::u16string& appId, const std::u16string& modulePath) {
    std::u16string quoted;
    quoted.reserve(modulePath.size());
    for (char16_t c : modulePath) {
        quoted.push_back(c);
        if (c == u'\'')
            quoted.push_back(u'\'');
    }
    return RegistrarVariables{
        {u"APPID", appId},
        {u"Module", quoted},
        {u"Module_Raw", modulePath},
    };
}

}  // namespace zidav
