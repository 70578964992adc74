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

#include "registrar.h"
#include "regrows.h"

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

}  // namespace

int main(int argc, char** argv) {
    zidav::RowOptions options;
    options.idPrefix = "ZIDavReg";
    std::string idlPath, appId, outPath, removePath;
    unsigned libFlags = 0;
    std::string platform = "win32";
    bool helpDir = true;
    bool header = true;
    std::vector<std::string> scripts;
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
            ok = next(idlPath);
        } else if (arg == "--appid") {
            ok = next(appId);
        } else if (arg == "--component") {
            ok = next(options.component);
        } else if (arg == "--file-key") {
            ok = next(options.fileKey);
        } else if (arg == "--folder-property") {
            ok = next(options.folderProperty);
        } else if (arg == "--key-prefix") {
            ok = next(options.keyPrefix);
        } else if (arg == "--id-prefix") {
            ok = next(options.idPrefix);
        } else if (arg == "--lib-flags") {
            std::string n;
            ok = next(n);
            libFlags = ok ? static_cast<unsigned>(std::strtoul(n.c_str(), nullptr, 0)) : 0;
        } else if (arg == "--platform") {
            ok = next(platform) && (platform == "win32" || platform == "win64");
        } else if (arg == "--no-helpdir") {
            helpDir = false;
        } else if (arg == "--no-header") {
            header = false;
        } else if (arg == "--remove-out") {
            ok = next(removePath);
        } else if (arg == "-o") {
            ok = next(outPath);
        } else if (!arg.empty() && arg[0] == '-') {
            ok = false;
        } else {
            scripts.push_back(arg);
        }
        if (!ok)
            return Usage();
    }
    if (idlPath.empty() || appId.empty() || options.component.empty() || options.fileKey.empty() ||
        options.folderProperty.empty() == helpDir || outPath.empty() || scripts.empty())
        return Usage();

    std::string idlText;
    if (!ReadFile(idlPath, idlText))
        return Fail("cannot read " + idlPath);
    zidav::IdlContent idl;
    std::string error;
    if (!zidav::ScanIdl(idlText, idl, error))
        return Fail(idlPath + ": " + error);

    std::vector<std::u16string> texts;
    for (const auto& path : scripts) {
        std::string bytes;
        if (!ReadFile(path, bytes))
            return Fail("cannot read " + path);
        // The scripts are ANSI text; every byte stands for itself, and
        // anything beyond ASCII is refused when the rows are written.
        std::u16string script(bytes.size(), u'\0');
        for (size_t k = 0; k < bytes.size(); ++k)
            script[k] = static_cast<unsigned char>(bytes[k]);
        texts.push_back(script);
    }
    RegistrarVariables vars =
        ModuleVariables(std::u16string(appId.begin(), appId.end()), zidav::kModuleToken);
    std::string failure;
    auto apply = [&](zidav::MemoryKey& registry) {
        zidav::MemoryBackend backend(registry);
        for (size_t k = 0; k < texts.size(); ++k) {
            HRESULT hr = RegistrarApply(texts[k], vars, backend, true);
            if (FAILED(hr)) {
                char code[16];
                std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
                failure = scripts[k] + ": the registrar answered " + code;
                return false;
            }
        }
        return true;
    };
    zidav::MemoryKey classes;
    if (!apply(classes))
        return Fail(failure);
    std::vector<std::u16string> forceRemoved;
    if (!zidav::ForceRemovedKeys(classes, apply, forceRemoved))
        return Fail(failure);
    zidav::AddTypeLibrary(classes, idl, libFlags, std::u16string(platform.begin(), platform.end()),
                          helpDir);
    zidav::AddProxyStub(classes, idl);

    std::string rows;
    if (!zidav::WriteRegistryRows(classes, options, header, rows, error))
        return Fail(error);
    std::string removeRows;
    if (!removePath.empty() && !zidav::WriteRemoveRows(forceRemoved, options, removeRows, error))
        return Fail(error);
    if (!removePath.empty() && !WriteText(removePath, removeRows))
        return Fail("cannot write " + removePath);
    if (!WriteText(outPath, rows))
        return Fail("cannot write " + outPath);
    return 0;
}
