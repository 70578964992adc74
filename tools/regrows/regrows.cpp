// The registration entries that no script holds, and the Registry table rows.
#include "tools/regrows/regrows.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace zidav {
namespace {

// The system's own proxy/stub factories that RegisterTypeLib names: the
// type-library marshaler for OLE Automation interfaces, and the one for
// dispinterfaces.
constexpr char16_t kPSOAInterface[] = u"{00020424-0000-0000-C000-000000000046}";
constexpr char16_t kPSDispatch[] = u"{00020420-0000-0000-C000-000000000046}";
// IUnknown's three methods and IDispatch's four come before an interface's own.
constexpr int kDispatchMethods = 7;

// Copies byte by byte, so the text is taken as ASCII. A byte above 0x7F becomes a unit of at least
// 0x80 whether char is signed or not, and AppendFormatted then refuses it.
std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The cast to unsigned char is needed because std::toupper is undefined for a negative char.
std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The text with comments blanked out, so that words inside them are not read.
std::string WithoutComments(const std::string& text) {
    std::string out = text;
    size_t i = 0;
    while (i < out.size()) {
        if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            while (i < out.size() && out.compare(i, 2, "*/") != 0)
                out[i++] = ' ';
            for (int k = 0; k < 2 && i < out.size(); ++k)
                out[i++] = ' ';
        } else if (out[i] == '"') {
            // Skip string literals: a custom attribute may hold "//".
            ++i;
            while (i < out.size() && out[i] != '"')
                ++i;
            // Steps over the closing quote. For a literal that is not closed, i ends one past the
            // size, which the outer loop's "<" also takes as the end.
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Tokens of IDL: words, string literals (kept with their quotes) and single
// punctuation characters.
std::vector<std::string> Tokenize(const std::string& text) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (IsWordChar(c)) {
            size_t start = i;
            // A word may not begin with '-' or '.', but takes them once begun, so that a GUID or a
            // version is one token: "version(1.2)" gives "version", "(", "1.2", ")".
            while (i < text.size() && (IsWordChar(text[i]) || text[i] == '-' || text[i] == '.'))
                ++i;
            tokens.push_back(text.substr(start, i - start));
        } else if (c == '"') {
            // A literal that is not closed runs to the end of the text, so i still moves on and
            // the loop ends.
            size_t end = text.find('"', i + 1);
            end = end == std::string::npos ? text.size() : end + 1;
            tokens.push_back(text.substr(i, end - i));
            i = end;
        } else {
            tokens.push_back(std::string(1, c));
            ++i;
        }
    }
    return tokens;
}

// The attributes of one [...] list: name -> argument text ("" for none).
using Attributes = std::map<std::string, std::string>;

// Reads the attribute list that starts at tokens[i] == "[" and leaves i
// after its "]".
Attributes ReadAttributes(const std::vector<std::string>& tokens, size_t& i) {
    // For [uuid(12-AB), version(1.0), dual] the result is uuid -> "12-AB", version -> "1.0" and
    // dual -> "". A name given twice keeps its last argument.
    Attributes attrs;
    ++i;
    int depth = 0;
    std::string name, argument;
    for (; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        // A comma ends an attribute at depth 0 alone; inside parentheses it belongs to the
        // argument.
        if (depth == 0 && (t == "," || t == "]")) {
            // The name is empty after a trailing comma or in an empty list, and then nothing is
            // stored.
            if (!name.empty())
                attrs[name] = argument;
            name.clear();
            argument.clear();
            if (t == "]") {
                ++i;
                return attrs;
            }
        } else if (t == "(") {
            // The outermost parentheses are dropped and inner ones kept: custom(X, (1)) gives the
            // argument "X,(1)". The matching test for ")" lowers the depth first, so that both
            // ends of a pair are treated alike.
            if (depth++ > 0)
                argument += t;
        } else if (t == ")") {
            if (--depth > 0)
                argument += t;
        } else if (depth > 0) {
            argument += t;
        } else if (name.empty()) {
            name = t;
        }
    }
    // Reached when the list has no "]": i is then at the end of the tokens, which the caller must
    // check before it reads tokens[i].
    return attrs;
}

// Counts the declarations in the body that starts at tokens[i] == "{" and
// leaves i after its "}".
int CountDeclarations(const std::vector<std::string>& tokens, size_t& i) {
    // The three bracket kinds share one depth, so a ";" counts when it stands directly in the
    // body. "{ [id(1)] HRESULT A([in] long x); HRESULT B(); }" gives 2.
    int depth = 0, count = 0;
    for (; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (t == "{" || t == "(" || t == "[") {
            ++depth;
        } else if (t == "}" || t == ")" || t == "]") {
            // The depth must fall for each closing bracket, so the decrement comes first in the
            // test; the body ends where a "}" brings it back to 0.
            if (--depth == 0 && t == "}") {
                ++i;
                return count;
            }
        } else if (t == ";" && depth == 1) {
            ++count;
        }
    }
    return count;
}

// A GUID's 16 bytes as they lie in memory (Data1 to Data3 little-endian),
// which is the order in which widl sorts the proxy/stub's interfaces.
std::vector<uint8_t> GuidBytes(const std::string& braced) {
    // Keeping hex digits alone drops the braces and dashes, so a braced GUID and a bare one give
    // the same bytes.
    std::string hex;
    for (char c : braced) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex.push_back(c);
    }
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
    // The text has Data1 to Data3 with their high byte first, so those fields are turned round:
    // "00020424" is read as 00 02 04 24 and becomes 24 04 02 00. The last eight bytes keep their
    // order. Text of another length is returned as read.
    if (bytes.size() == 16) {
        std::reverse(bytes.begin(), bytes.begin() + 4);
        std::reverse(bytes.begin() + 4, bytes.begin() + 6);
        std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    }
    return bytes;
}

// The interfaces the proxy/stub marshals: every object interface defined
// here, sorted by their GUIDs' bytes.
std::vector<const IdlInterface*> ProxiedInterfaces(const IdlContent& idl) {
    // The pointers lead into idl.interfaces, so they hold as long as that vector is neither
    // changed nor destroyed.
    std::vector<const IdlInterface*> proxied;
    for (const auto& itf : idl.interfaces) {
        if (!itf.dispinterface)
            proxied.push_back(&itf);
    }
    // Byte order differs from the order of the text: {00000100-...} begins with bytes 00 01 and
    // sorts before {00000001-...}, which begins with 01 00. AddProxyStub takes its class
    // identifier from the first element, so a change here changes the CLSID that gets registered.
    std::sort(proxied.begin(), proxied.end(), [](const IdlInterface* a, const IdlInterface* b) {
        return GuidBytes(a->iid) < GuidBytes(b->iid);
    });
    return proxied;
}

// Appends Formatted text: '[' and ']' become [\[] and [\]], the tokens become
// the file and folder references. False for what the table cannot hold.
bool AppendFormatted(const std::u16string& text, const RowOptions& options, std::string& out) {
    // On failure `out` may already hold part of the text. Both callers pass a line of their own
    // and drop it, so no partial row gets into the table.
    const std::u16string module = kModuleToken, folder = kFolderToken;
    for (size_t i = 0; i < text.size();) {
        // The tokens are looked for before single characters are copied; otherwise their text
        // would go into the row letter by letter in place of the reference. Near the end of the
        // text compare() sees a shorter piece, which does not match.
        if (text.compare(i, module.size(), module) == 0) {
            out += "[#" + options.fileKey + "]";
            i += module.size();
            continue;
        }
        if (text.compare(i, folder.size(), folder) == 0) {
            out += "[" + options.folderProperty + "]";
            i += folder.size();
            continue;
        }
        char16_t c = text[i++];
        // Tabs and line ends separate the fields and rows of an IDT file, so a control character
        // in the text would break the table's layout.
        if (c >= 0x80 || c < 0x20)
            return false;
        if (c == u'[')
            out += "[\\[]";
        else if (c == u']')
            out += "[\\]]";
        else
            out.push_back(static_cast<char>(c));
    }
    return true;
}

// Walk goes through the key tree and calls Row for each line. The count lives here so that row
// identifiers stay unique over the whole recursion. The references are to the caller's objects, so
// a writer must not outlive them.
struct RowWriter {
    const RowOptions& options;
    std::string& out;
    std::string& error;
    int count = 0;

    // Writes one row. `value` may be null when markKey is set, as it is not read then. A row is
    // added to `out` once all its fields have passed, so after a failure `out` holds complete
    // rows.
    bool Row(const std::u16string& key, const std::u16string& name, const std::u16string* value,
             bool markKey) {
        // The count is raised before use, so numbering starts at 1: the prefix "Reg" gives Reg1,
        // Reg2 and so on.
        std::string line = options.idPrefix + std::to_string(++count) + "\t-1\t";
        bool ok = AppendFormatted(Widen(options.keyPrefix) + key, options, line);
        line += "\t";
        if (markKey) {
            // With the tab put before the component below, this leaves the Value column empty:
            // key, "*", nothing, component.
            line += "*\t";
        } else {
            ok = ok && AppendFormatted(name, options, line);
            line += "\t";
            // Windows Installer reads one leading '#' as the mark of a number and "##" as a
            // literal '#', so the string "#5" has to be written as "##5".
            if (!value->empty() && (*value)[0] == u'#')
                line += "#";
            ok = ok && AppendFormatted(*value, options, line);
        }
        if (!ok) {
            error = "key " + std::string(key.begin(), key.end()) + " holds text a row cannot carry";
            return false;
        }
        out += line + "\t" + options.component + "\r\n";
        return true;
    }

    // Writes a key's values before its subkeys. A key that has subkeys but no values gets no row
    // of its own, because the rows below it create it. For an empty root nothing is written and
    // the result is true.
    bool Walk(const MemoryKey& key, const std::u16string& path) {
        if (!path.empty() && key.values.empty() && key.subkeys.empty())
            return Row(path, u"", nullptr, true);
        for (const auto& value : key.values) {
            if (!Row(path, value.first, &value.second.text, false))
                return false;
        }
        for (const auto& sub : key.subkeys) {
            // The first level is joined without a backslash, so paths read "CLSID\{...}" and can
            // follow keyPrefix directly.
            if (!Walk(sub.second, path.empty() ? sub.first : path + u"\\" + sub.first))
                return false;
        }
        return true;
    }
};

}  // namespace

bool ScanIdl(const std::string& text, IdlContent& content, std::string& error) {
    // Clears what an earlier scan left, so a content object can be used again. After a failure it
    // may hold the definitions read up to that point.
    content = IdlContent{};
    std::vector<std::string> tokens = Tokenize(WithoutComments(text));
    bool haveLibrary = false;
    int libraryDepth = -1;  // brace depth of the library body, -1 outside it
    int depth = 0;
    size_t i = 0;
    while (i < tokens.size()) {
        Attributes attrs;
        // Attributes belong to the token right after their list. They are local to one turn of the
        // loop, so a list in front of anything else is forgotten.
        if (tokens[i] == "[")
            attrs = ReadAttributes(tokens, i);
        if (i >= tokens.size())
            break;
        // A reference to the element, not to the position: it still names the same token after i
        // moves on, which the dispinterface test below relies on.
        const std::string& kind = tokens[i];
        if ((kind == "interface" || kind == "dispinterface") && i + 1 < tokens.size()) {
            std::string name = tokens[i + 1];
            i += 2;
            if (i < tokens.size() && tokens[i] == ";") {
                // A declaration: inside the library it puts the interface in.
                for (auto& itf : content.interfaces) {
                    if (itf.name == name && libraryDepth >= 0)
                        itf.inLibrary = true;
                }
                ++i;
                continue;
            }
            IdlInterface itf;
            itf.name = name;
            itf.dispinterface = kind == "dispinterface";
            itf.dual = attrs.count("dual") > 0;
            itf.oleautomation = attrs.count("oleautomation") > 0;
            itf.inLibrary = libraryDepth >= 0;
            if (attrs.count("uuid") == 0) {
                error = "interface " + name + " has no uuid";
                return false;
            }
            itf.iid = "{" + Upper(attrs["uuid"]) + "}";
            // Passes over the base interface, as in ": IDispatch", up to the body.
            while (i < tokens.size() && tokens[i] != "{")
                ++i;
            itf.methods = CountDeclarations(tokens, i);
            if (itf.dispinterface)
                itf.methods = 0;  // its "properties:" and "methods:" lists are not vtable slots
            content.interfaces.push_back(itf);
            continue;
        }
        if (kind == "library" && i + 1 < tokens.size()) {
            if (attrs.count("uuid") == 0) {
                error = "library " + tokens[i + 1] + " has no uuid";
                return false;
            }
            content.library.name = tokens[i + 1];
            content.library.libid = "{" + Upper(attrs["uuid"]) + "}";
            content.library.version = attrs.count("version") ? attrs["version"] : "0.0";
            haveLibrary = true;
            i += 2;
            if (i < tokens.size() && tokens[i] == "{") {
                // Keeps the depth outside the library before its brace is counted. At the top
                // level that is 0 while the body is at 1; a nested block goes to 2 and back to 1,
                // and the "}" that returns to 0 ends the library.
                libraryDepth = depth;
                ++depth;
                ++i;
            }
            continue;
        }
        if (kind == "{") {
            ++depth;
        } else if (kind == "}") {
            if (--depth == libraryDepth)
                libraryDepth = -1;
        } else if (kind == "coclass") {
            // Its body names interfaces, which the type library then holds
            // even when they are defined outside the library block.
            while (i < tokens.size() && tokens[i] != "{")
                ++i;
            // CountDeclarations is used here to find the end of the body; its count is ignored. It
            // moves a copy, so that i can still go through the body.
            size_t end = i;
            CountDeclarations(tokens, end);
            for (; i + 1 < end; ++i) {
                if (tokens[i] != "interface" && tokens[i] != "dispinterface")
                    continue;
                // The search covers the interfaces read so far, so a definition has to come before
                // the coclass that names it.
                for (auto& itf : content.interfaces) {
                    if (itf.name == tokens[i + 1])
                        itf.inLibrary = true;
                }
            }
            i = end;
            continue;
        }
        ++i;
    }
    if (!haveLibrary) {
        error = "no library block";
        return false;
    }
    return true;
}

void AddTypeLibrary(MemoryKey& classes, const IdlContent& idl, unsigned libFlags,
                    const std::u16string& platform, bool helpDir) {
    const IdlLibrary& lib = idl.library;
    std::u16string version = Widen(lib.version);
    // For libid {A} and version 1.0 this is TypeLib\{A}\1.0. The "0" below it is the
    // language-neutral locale, with the platform subkey under that.
    std::u16string base = u"TypeLib\\" + Widen(lib.libid) + u"\\" + version;
    SetValue(classes, base, u"", Widen(lib.name));
    SetValue(classes, base + u"\\0\\" + platform, u"", kModuleToken);
    SetValue(classes, base + u"\\FLAGS", u"", Widen(std::to_string(libFlags)));
    if (helpDir)
        SetValue(classes, base + u"\\HELPDIR", u"", kFolderToken);
    for (const auto& itf : idl.interfaces) {
        // RegisterTypeLib names the marshaler of dispinterfaces and of
        // interfaces that OLE Automation can marshal; it skips the others.
        if (!itf.inLibrary || !(itf.dispinterface || itf.dual || itf.oleautomation))
            continue;
        std::u16string key = u"Interface\\" + Widen(itf.iid);
        // The dispinterface test comes first, so it decides even if the definition also carries
        // dual or oleautomation.
        const char16_t* marshaler = itf.dispinterface ? kPSDispatch : kPSOAInterface;
        SetValue(classes, key, u"", Widen(itf.name));
        SetValue(classes, key + u"\\ProxyStubClsid", u"", marshaler);
        SetValue(classes, key + u"\\ProxyStubClsid32", u"", marshaler);
        SetValue(classes, key + u"\\TypeLib", u"", Widen(lib.libid));
        SetValue(classes, key + u"\\TypeLib", u"Version", version);
    }
}

// Has to run after AddTypeLibrary: both write ProxyStubClsid32 for an interface they share, and
// the proxy/stub's own class must be the one that stays.
void AddProxyStub(MemoryKey& classes, const IdlContent& idl) {
    std::vector<const IdlInterface*> proxied = ProxiedInterfaces(idl);
    // Without an object interface there is no first IID to serve as the class identifier, and
    // front() on an empty vector is undefined.
    if (proxied.empty())
        return;
    // The proxy/stub serves under the IID of the first interface in its table.
    std::u16string clsid = Widen(proxied.front()->iid);
    for (const IdlInterface* itf : proxied) {
        std::u16string key = u"Interface\\" + Widen(itf->iid);
        SetValue(classes, key, u"", Widen(itf->name));
        // An interface with 3 methods of its own is written as 10, the 7 inherited ones included.
        SetValue(classes, key + u"\\NumMethods", u"",
                 Widen(std::to_string(kDispatchMethods + itf->methods)));
        SetValue(classes, key + u"\\ProxyStubClsid32", u"", clsid);
    }
    std::u16string key = u"CLSID\\" + clsid;
    SetValue(classes, key, u"", u"PSFactoryBuffer");
    SetValue(classes, key + u"\\InProcServer32", u"", kModuleToken);
    // "Both" lets COM create the factory directly in single-threaded and multithreaded apartments.
    SetValue(classes, key + u"\\InProcServer32", u"ThreadingModel", u"Both");
}

HRESULT ClassesRootOnly(RegistryRoot root, const std::u16string&) {
    return root == RegistryRoot::kClassesRoot ? S_OK : E_INVALIDARG;
}

namespace detail {

// The marker is added after the loop. Added before it, the marker would itself be visited and
// given a marker, and the recursion would not end.
void AddMarkers(MemoryKey& key) {
    for (auto& sub : key.subkeys)
        AddMarkers(sub.second);
    key.subkeys[kMarker];
}

// A key that was deleted and written again is present in `probe` but has lost its marker. If the
// scripts force-remove A\B, A still has its marker, B does not, and "A\B" is reported. The walk
// does not go below B, since deleting B takes its subtree along.
void CollectUnmarked(const MemoryKey& registered, const MemoryKey& probe,
                     const std::u16string& path, std::vector<std::u16string>& keys) {
    for (const auto& sub : registered.subkeys) {
        std::u16string child = path.empty() ? sub.first : path + u"\\" + sub.first;
        auto it = probe.subkeys.find(sub.first);
        if (it == probe.subkeys.end() || it->second.subkeys.count(kMarker) == 0)
            keys.push_back(child);
        else
            CollectUnmarked(sub.second, it->second, child, keys);
    }
}

}  // namespace detail

bool WriteRemoveRows(const std::vector<std::u16string>& keys, const RowOptions& options,
                     std::string& out, std::string& error) {
    // The IDT header: column names, column types, then the table's name and its primary key. A
    // capital letter in a type allows null. The header is written even when `keys` is empty, which
    // gives a valid empty table.
    out += "RemoveRegistry\tRoot\tKey\tName\tComponent_\r\n";
    out += "s72\ti2\tl255\tL255\ts72\r\n";
    out += "RemoveRegistry\tRemoveRegistry\r\n";
    int count = 0;
    for (const auto& key : keys) {
        std::string line = options.idPrefix + "Force" + std::to_string(++count) + "\t-1\t";
        if (!AppendFormatted(Widen(options.keyPrefix) + key, options, line)) {
            error = "key " + std::string(key.begin(), key.end()) + " holds text a row cannot carry";
            return false;
        }
        out += line + "\t-\t" + options.component + "\r\n";
    }
    return true;
}

bool WriteRegistryRows(const MemoryKey& root, const RowOptions& options, bool withHeader,
                       std::string& out, std::string& error) {
    // Without the header the rows can be appended to a Registry table that already has one.
    if (withHeader) {
        out += "Registry\tRoot\tKey\tName\tValue\tComponent_\r\n";
        out += "s72\ti2\tl255\tL255\tL0\ts72\r\n";
        out += "Registry\tRegistry\r\n";
    }
    // The member count is not named here and starts from its default of 0, so numbering begins
    // anew with each call.
    RowWriter writer{options, out, error};
    return writer.Walk(root, u"");
}

}  // namespace zidav
