// regrows: writes the Registry table rows that register ZIDav.dll's ActiveX
// face, as regsvr32 would, for a Windows Installer package.
//
// Usage: regrows --idl FILE --appid GUID --component ID --file-key ID
//                (--folder-property NAME | --no-helpdir) [--key-prefix TEXT]
//                [--id-prefix TEXT] [--lib-flags N] [--platform win32|win64] [--no-header]
//                [--remove-out REMOVE] -o OUT SCRIPT...
//
// The scripts are applied in register mode, in the order given, with the
// module's variables; then the type library's entries (under --platform, win32
// unless told; with --no-helpdir without HELPDIR, which the other module's
// rows then hold) and the proxy/stub's.
// OUT gets the Registry table; REMOVE, when asked for, the RemoveRegistry
// table of the keys that the scripts' ForceRemove deletes first.
// Exit 0 on success, 1 on a failure (message on standard error; OUT is not
// written), 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "activex/registrar/memory_registry.h"
#include "activex/registrar/registrar.h"
#include "tools/regrows/regrows.h"

namespace {

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

int Usage() {
    std::cerr << "usage: regrows --idl FILE --appid GUID --component ID --file-key ID "
                 "(--folder-property NAME | --no-helpdir) [--key-prefix TEXT] [--id-prefix TEXT] "
                 "[--lib-flags N] [--platform win32|win64] [--no-header] [--remove-out REMOVE] "
                 "-o OUT SCRIPT...\n";
    return 2;
}

int Fail(const std::string& message) {
    std::cerr << "regrows: " << message << "\n";
    return 1;
}

// The command line.
struct Options {
    zidav::RowOptions rows;
    std::string idlPath, appId, outPath, removePath;
    unsigned libFlags = 0;
    std::string platform = "win32";
    bool helpDir = true;
    bool header = true;
    std::vector<std::string> scripts;
};

// Reads the command line into `o`: -1 to go on, else the exit status.
int ParseArgs(int argc, char** argv, Options& o) {
    o.rows.idPrefix = "ZIDavReg";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--idl") {
            ok = next(o.idlPath);
        } else if (arg == "--appid") {
            ok = next(o.appId);
        } else if (arg == "--component") {
            ok = next(o.rows.component);
        } else if (arg == "--file-key") {
            ok = next(o.rows.fileKey);
        } else if (arg == "--folder-property") {
            ok = next(o.rows.folderProperty);
        } else if (arg == "--key-prefix") {
            ok = next(o.rows.keyPrefix);
        } else if (arg == "--id-prefix") {
            ok = next(o.rows.idPrefix);
        } else if (arg == "--lib-flags") {
            std::string n;
            ok = next(n);
            o.libFlags = ok ? static_cast<unsigned>(std::strtoul(n.c_str(), nullptr, 0)) : 0;
        } else if (arg == "--platform") {
            ok = next(o.platform) && (o.platform == "win32" || o.platform == "win64");
        } else if (arg == "--no-helpdir") {
            o.helpDir = false;
        } else if (arg == "--no-header") {
            o.header = false;
        } else if (arg == "--remove-out") {
            ok = next(o.removePath);
        } else if (arg == "-o") {
            ok = next(o.outPath);
        } else if (!arg.empty() && arg[0] == '-') {
            ok = false;
        } else {
            o.scripts.push_back(arg);
        }
        if (!ok)
            return Usage();
    }
    if (o.idlPath.empty() || o.appId.empty() || o.rows.component.empty() ||
        o.rows.fileKey.empty() || o.rows.folderProperty.empty() == o.helpDir || o.outPath.empty() ||
        o.scripts.empty())
        return Usage();
    return -1;
}

// Reads the scripts. They are ANSI text; every byte stands for itself, and
// anything beyond ASCII is refused when the rows are written.
bool ReadScripts(const std::vector<std::string>& paths, std::vector<std::u16string>& texts,
                 std::string& error) {
    for (const auto& path : paths) {
        std::string bytes;
        if (!ReadFile(path, bytes)) {
            error = "cannot read " + path;
            return false;
        }
        std::u16string script(bytes.size(), u'\0');
        for (size_t k = 0; k < bytes.size(); ++k)
            script[k] = static_cast<unsigned char>(bytes[k]);
        texts.push_back(script);
    }
    return true;
}

int Run(const Options& o) {
    std::string idlText;
    if (!ReadFile(o.idlPath, idlText))
        return Fail("cannot read " + o.idlPath);
    zidav::IdlContent idl;
    std::string error;
    if (!zidav::ScanIdl(idlText, idl, error))
        return Fail(o.idlPath + ": " + error);
    std::vector<std::u16string> texts;
    if (!ReadScripts(o.scripts, texts, error))
        return Fail(error);

    const std::u16string appId(o.appId.begin(), o.appId.end());
    const zidav::ModuleVariables vars(appId, zidav::kModuleToken);
    auto apply = [&](zidav::MemoryRegistry& registry) {
        for (size_t k = 0; k < texts.size(); ++k) {
            HRESULT hr = zidav::RegistrarApply(texts[k], vars, registry, true);
            if (FAILED(hr)) {
                char code[16];
                std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
                error = o.scripts[k] + ": the registrar answered " + code;
                return false;
            }
        }
        return true;
    };
    zidav::MemoryRegistry registry;
    registry.beforeWrite = &zidav::ClassesRootOnly;
    if (!apply(registry))
        return Fail(error);
    std::vector<std::u16string> forceRemoved;
    if (!zidav::ForceRemovedKeys(registry, apply, forceRemoved))
        return Fail(error);
    zidav::MemoryKey& classes = registry.Root(zidav::RegistryRoot::kClassesRoot);
    zidav::AddTypeLibrary(classes, idl, o.libFlags,
                          std::u16string(o.platform.begin(), o.platform.end()), o.helpDir);
    zidav::AddProxyStub(classes, idl);

    std::string rows;
    if (!zidav::WriteRegistryRows(classes, o.rows, o.header, rows, error))
        return Fail(error);
    std::string removeRows;
    if (!o.removePath.empty() && !zidav::WriteRemoveRows(forceRemoved, o.rows, removeRows, error))
        return Fail(error);
    if (!o.removePath.empty() && !WriteText(o.removePath, removeRows))
        return Fail("cannot write " + o.removePath);
    if (!WriteText(o.outPath, rows))
        return Fail("cannot write " + o.outPath);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int status = ParseArgs(argc, argv, o);
    return status >= 0 ? status : Run(o);
}
