// nphost: a stand-in browser on the command line. Loads a plug-in module as a
// browser does, embeds one element and calls one script method on its object.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/nphost/command_line.h"
#include "tools/nphost/browser/plugin_host.h"
#include "tools/nphost/browser/stand_in_browser.h"

namespace {

// Runs one script call against a plug-in module and reports the outcome as text and an exit
// status. ParseArgs fills an Options from the command line; Run completes the variants, finds and
// loads the module, and hands it to RunInstance, which starts it, embeds the element, lets
// CallMethod make the call, and stops it again. String variants and attributes point into texts
// that Options owns, so it has to stay unchanged until the instance is gone. Leaks and recorded
// problems are checked after the stop and override the status of the call.
const char kUsage[] =
    "usage: nphost MODULE|--discover [--by-ordinal] [--funcs-size N] [--onload TEXT]\n"
    "              [--attr NAME=VALUE]... METHOD [ARG]...\n";

const char kHelp[] =
    "usage: nphost MODULE|--discover [--by-ordinal] [--funcs-size N] [--onload TEXT]\n"
    "              [--attr NAME=VALUE]... METHOD [ARG]...\n"
    "\n"
    "Loads MODULE as a browser loads an NPAPI plug-in (on Windows LoadLibrary and\n"
    "GetProcAddress, by name or with --by-ordinal by ordinals 1 to 4; natively the\n"
    "linked face, and MODULE is not read), embeds one element of type\n"
    "application/vellum with the given attributes, and calls METHOD on its\n"
    "scriptable object. \"()\" as METHOD calls the object itself.\n"
    "\n"
    "  --discover         find the module as a Mozilla-family browser on Windows\n"
    "                     does: the Path of each key under HKCU, then HKLM,\n"
    "                     Software\\MozillaPlugins, whose file declares\n"
    "                     application/vellum in the MIMEType of its version\n"
    "                     information. Prints \"loaded PATH from KEY\" first.\n"
    "                     Windows builds only; natively it exits 2.\n"
    "  --funcs-size N     the size that the plug-in function table declares\n"
    "                     (default 84, as browsers built with later NPAPI headers\n"
    "                     pass it; 80 is the module's own; natively the 64-bit\n"
    "                     layout, 168 and 160)\n"
    "  --onload TEXT      the attribute onload (its $FRAME$ becomes the instance id)\n"
    "  --attr NAME=VALUE  any attribute; repeatable, kept in order\n"
    "\n"
    "The first ARG is a string; later ones are Int32 when they are whole numbers,\n"
    "Double when they are other numbers (nan and inf included), strings\n"
    "otherwise. Prefixes choose the type: str:, int:, dbl:, bool:true|false, and\n"
    "the words null and void.\n"
    "\n"
    "Prints each URL that the instance asked the browser to load, then the\n"
    "method's result. Exit status: 0 the method answered; 1 it refused (a page\n"
    "sees a script error); 2 usage error, or the module or an export missing (no\n"
    "key naming a module for the type, with --discover), or a refused start; 3 the\n"
    "plug-in left objects or memory behind or misbehaved.\n";

// The size of the plug-in function table that browsers still in use pass:
// the later NPAPI headers end it with one more entry, didComposite (84 bytes
// on 32-bit Windows).
const uint16_t kDefaultFuncsSize = static_cast<uint16_t>(kPluginFuncsSize + sizeof(void*));

// One method argument, with the storage of its text.
struct Argument {
    // For a string this holds just the type until Run points it at text.
    NPVariant variant;
    std::string text;
};

// Accepts decimal text that is a number to its last character and fits 32 bits. strtoll reads into
// a wider type, so 2147483648 parses and is then refused by the range test; 12x and 1.5 are
// refused because end stops short. Empty text needs its own test, since it would otherwise pass as
// 0.
bool ParseInt32(const std::string& s, int32_t* out) {
    if (s.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left from
    // earlier would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// strtod also reads nan and inf, which the help text promises. errno is not looked at, so a number
// too large, such as 1e999, comes out as infinity.
bool ParseDouble(const std::string& s, double* out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (*end != '\0')
        return false;
    *out = v;
    return true;
}

// Writes the remainder only on a match; it may be empty, so the word str: alone gives an empty
// string argument.
bool Starts(const std::string& s, const char* prefix, std::string* rest) {
    const std::size_t n = std::strlen(prefix);
    if (s.compare(0, n, prefix) != 0)
        return false;
    *rest = s.substr(n);
    return true;
}

// Makes an argument's variant; false for a prefix whose value does not fit it.
bool MakeArgument(const std::string& word, bool first, Argument* a) {
    std::string rest;
    int32_t i = 0;
    double d = 0;
    // Prefixes are tried first and work in any position. The unprefixed guesses below apply from
    // the second argument on: 42 is the string "42" as the first argument and Int32 42 as a later
    // one.
    if (Starts(word, "str:", &rest)) {
        a->text = rest;
        // Marks the type only; Run makes the real variant from text.
        a->variant = zidav::nphost::StringVariant(nullptr, 0);
    } else if (Starts(word, "int:", &rest)) {
        if (!ParseInt32(rest, &i))
            return false;
        a->variant = zidav::nphost::Int32Variant(i);
    } else if (Starts(word, "dbl:", &rest)) {
        if (!ParseDouble(rest, &d))
            return false;
        a->variant = zidav::nphost::DoubleVariant(d);
    } else if (Starts(word, "bool:", &rest)) {
        if (rest != "true" && rest != "false")
            return false;
        a->variant = zidav::nphost::BoolVariant(rest == "true");
    } else if (!first && word == "null") {
        a->variant = zidav::nphost::NullVariant();
    } else if (!first && word == "void") {
        a->variant = zidav::nphost::VoidVariant();
    } else if (!first && ParseInt32(word, &i)) {
        // Whole numbers are tried before doubles, which would accept them too. A whole number
        // outside 32 bits falls through: 2147483648 becomes a Double.
        a->variant = zidav::nphost::Int32Variant(i);
    } else if (!first && ParseDouble(word, &d)) {
        a->variant = zidav::nphost::DoubleVariant(d);
    } else {
        a->text = word;
        a->variant = zidav::nphost::StringVariant(nullptr, 0);
    }
    return true;
}

void PrintResult(const std::string& method, const NPVariant& r) {
    switch (r.type) {
        case NPVariantType_String:
            // The length bounds the output, because the characters of an NPString need not end in
            // a null.
            std::printf("%s -> \"%.*s\"\n", method.c_str(),
                        static_cast<int>(r.value.stringValue.UTF8Length),
                        r.value.stringValue.UTF8Characters);
            break;
        case NPVariantType_Object:
            std::printf("%s -> object%s\n", method.c_str(),
                        r.value.objectValue == nullptr ? " (null)" : "");
            break;
        case NPVariantType_Int32:
            std::printf("%s -> %d\n", method.c_str(), static_cast<int>(r.value.intValue));
            break;
        case NPVariantType_Double:
            // %g keeps six significant digits, so 1234567 prints as 1.23457e+06.
            std::printf("%s -> %g\n", method.c_str(), r.value.doubleValue);
            break;
        case NPVariantType_Bool:
            std::printf("%s -> %s\n", method.c_str(), r.value.boolValue ? "true" : "false");
            break;
        case NPVariantType_Null:
            std::printf("%s -> null\n", method.c_str());
            break;
        // Covers void and any type not listed above.
        default:
            std::printf("%s -> undefined\n", method.c_str());
            break;
    }
}

// The command line.
struct Options {
    bool discover = false;
    std::string modulePath;
    zidav::nphost::LookUp lookUp = zidav::nphost::LookUp::kByName;
    uint16_t funcsSize = kDefaultFuncsSize;
    // The flat list always grows by a name and its value together; RunInstance pairs them up
    // again.
    std::vector<std::string> attributeText;  // name, value, name, value, ...
    std::string method;
    std::vector<Argument> arguments;
};

// Reads the command line into `o`: -1 to go on, else the exit status.
int ParseArgs(const std::vector<std::string>& args, Options& o) {
    // Help is recognised only as the sole argument; after a module name, --help ends in the usage
    // error below.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    o.discover = args[0] == "--discover";
    o.modulePath = o.discover ? std::string() : args[0];
    // The first word is already taken as the module or --discover, so options start at the second
    // and must come before METHOD.
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value is matched only if another word follows. As the last word
        // it falls through to the "--" branch and gives the usage error.
        if (a == "--by-ordinal") {
            o.lookUp = zidav::nphost::LookUp::kByOrdinal;
        } else if (a == "--funcs-size" && i + 1 < args.size()) {
            int32_t size = 0;
            // The index moves on inside the test, so the message below names the value and not the
            // option. The range is that of uint16_t, which keeps the later cast exact.
            if (!ParseInt32(args[++i], &size) || size < 0 || size > 0xFFFF) {
                std::fprintf(stderr, "nphost: --funcs-size wants 0 to 65535, not %s\n",
                             args[i].c_str());
                return 2;
            }
            o.funcsSize = static_cast<uint16_t>(size);
        } else if (a == "--onload" && i + 1 < args.size()) {
            o.attributeText.push_back("onload");
            o.attributeText.push_back(args[++i]);
        } else if (a == "--attr" && i + 1 < args.size()) {
            const std::string& pair = args[++i];
            // Splits at the first equals sign: src=a=b gives the name src and the value a=b, and
            // src= gives an empty value.
            const std::size_t eq = pair.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "nphost: --attr wants NAME=VALUE, not %s\n", pair.c_str());
                return 2;
            }
            o.attributeText.push_back(pair.substr(0, eq));
            o.attributeText.push_back(pair.substr(eq + 1));
        } else if (a.compare(0, 2, "--") == 0) {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            // The first word without two leading dashes is METHOD. Scanning stops there, so later
            // words are arguments even when they start with dashes.
            break;
        }
    }
    if (i >= args.size()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    o.method = args[i++];
    o.arguments.resize(args.size() - i);
    // Only the argument at index 0 is treated as the first, which keeps it a string unless it has
    // a prefix.
    for (std::size_t k = 0; k < o.arguments.size(); ++k) {
        if (!MakeArgument(args[i + k], k == 0, &o.arguments[k])) {
            std::fprintf(stderr, "nphost: cannot read argument %s\n", args[i + k].c_str());
            return 2;
        }
    }
    // Negative, so that main can tell it from an exit status.
    return -1;
}

// With --discover, finds the module as a browser does and names the key
// that led to it in `foundAt`; false when no key names one for the type.
bool Discover(Options& o, std::string& foundAt) {
    zidav::nphost::DiscoveredPlugin found;
    std::vector<std::string> skipped;
    if (!zidav::nphost::DiscoverPlugin("application/vellum", &found, &skipped)) {
        std::fprintf(stderr, "nphost: no plug-in module declares application/vellum\n");
        // The skipped lines are shown only when nothing was found.
        for (const std::string& line : skipped)
            std::fprintf(stderr, "nphost:   %s\n", line.c_str());
        return false;
    }
    // From here on Run loads the discovered module just as it loads one named on the command line.
    o.modulePath = found.path;
    foundAt = found.key;
    return true;
}

// Calls the method on the instance's scriptable object and prints what it
// answered: 0 an answer, 1 a refusal, 2 no object.
int CallMethod(zidav::nphost::Browser& browser, zidav::nphost::Host& host, NPP npp,
               const std::string& method, const std::vector<NPVariant>& variants) {
    // The reference obtained here is given back at the end of this method, before the caller
    // destroys the instance.
    NPObject* object = host.ScriptableObject(npp);
    if (object == nullptr) {
        std::fprintf(stderr, "nphost: the instance gave no scriptable object\n");
        return 2;
    }
    int status = 0;
    // Starts as void so that the release below has nothing to free if a refused call leaves the
    // result untouched.
    NPVariant result = zidav::nphost::VoidVariant();
    const uint32_t count = static_cast<uint32_t>(variants.size());
    const NPVariant* argv = variants.empty() ? nullptr : variants.data();
    bool answered;
    if (method == "()") {
        answered = browser.InvokeDefault(object, argv, count, &result);
    } else {
        // A method that the object does not report counts as a refusal, and Invoke is not called
        // for it.
        answered =
            browser.HasMethod(object, method.c_str()) &&
            browser.Invoke(object, browser.StringIdentifier(method.c_str()), argv, count, &result);
    }
    std::fflush(stdout);
    if (answered) {
        PrintResult(method, result);
    } else {
        std::printf("%s -> false (the page sees a script error)\n", method.c_str());
        status = 1;
    }
    // Comes after printing, which still reads the result's string. Both releases must happen
    // before RunInstance asks for the leak report, or these references would be blamed on the
    // plug-in.
    browser.ReleaseVariantValue(&result);
    browser.ReleaseObject(object);
    return status;
}

// Starts the loaded module in a browser of its own, embeds one element, calls
// the method, and stops it: the exit status, 3 when the plug-in left objects
// or memory behind or misbehaved.
int RunInstance(zidav::nphost::PluginModule& module, const Options& o,
                const std::vector<NPVariant>& variants) {
    zidav::nphost::Browser browser;
    // Declared after the browser it refers to, so it is destroyed before it.
    zidav::nphost::Host host(module, browser);
    // Has to be set before Start, which hands the module its function table.
    host.funcsSize = o.funcsSize;
    NPError r = host.Start();
    if (r != NPERR_NO_ERROR) {
        std::fprintf(stderr, "nphost: the module refused to start (NPError %d)\n", r);
        for (const std::string& p : browser.problems)
            std::fprintf(stderr, "nphost: %s\n", p.c_str());
        // A plain refusal is 2; one that also left recorded problems is 3.
        return browser.problems.empty() ? 2 : 3;
    }
    std::vector<zidav::nphost::Attribute> attributes;
    // Takes the texts two at a time: four entries make two attributes. The pointers are borrowed
    // from o, which is const here, so they hold for the whole run.
    for (std::size_t k = 0; k + 1 < o.attributeText.size(); k += 2)
        attributes.push_back({o.attributeText[k].c_str(), o.attributeText[k + 1].c_str()});
    int status = 0;
    // The address of this record identifies the instance in the calls that follow, so it must stay
    // in place until Destroy.
    NPP_t npp = {nullptr, nullptr};
    r = host.Embed(&npp, attributes);
    if (r != NPERR_NO_ERROR) {
        std::fprintf(stderr, "nphost: NPP_New answered NPError %d\n", r);
        status = 2;
    } else {
        // Prints the requests recorded so far, during start and embedding, ahead of the method's
        // result.
        for (const zidav::nphost::UrlRequest& u : browser.urls)
            std::printf("NPN_GetURL(\"%s\", \"%s\")\n", u.url.c_str(), u.target.c_str());
        // Flushed before the plug-in runs again, so these lines are out even if the call brings
        // the process down.
        std::fflush(stdout);
        status = CallMethod(browser, host, &npp, o.method, variants);
        host.Destroy(&npp);
    }
    // Runs after a refused Embed as well, where there is no instance to destroy. It must come
    // before the leak report, so that what the module frees while stopping is not counted.
    host.Stop();
    std::fflush(stdout);
    const std::string leaks = browser.LeakReport();
    if (!leaks.empty()) {
        std::fprintf(stderr, "nphost: the plug-in left %s\n", leaks.c_str());
        // Replaces a 1 or 2 from the call: a plug-in that refused the method and also leaked exits
        // with 3.
        status = 3;
    }
    for (const std::string& p : browser.problems) {
        std::fprintf(stderr, "nphost: %s\n", p.c_str());
        status = 3;
    }
    return status;
}

int Run(Options& o) {
    std::vector<NPVariant> variants;
    for (Argument& a : o.arguments) {
        // The variant borrows the characters of a.text without copying them. The arguments have
        // their final place by now and must not be resized or edited until the call is over.
        if (a.variant.type == NPVariantType_String)
            a.variant = zidav::nphost::StringVariant(a.text);
        // Collected into a plain array, the form in which the browser's Invoke takes its
        // arguments.
        variants.push_back(a.variant);
    }
    std::string foundAt;
    // Must come before loading, since it fills in modulePath.
    if (o.discover && !Discover(o, foundAt))
        return 2;

    zidav::nphost::PluginModule module;
    std::string error;
    if (!zidav::nphost::LoadPluginModule(o.modulePath, o.lookUp, &module, &error)) {
        std::fprintf(stderr, "nphost: %s\n", error.c_str());
        return 2;
    }
    // Printed only once the load has succeeded, and flushed so that the line is out before any
    // instance starts.
    if (o.discover) {
        std::printf("loaded %s from %s\n", o.modulePath.c_str(), foundAt.c_str());
        std::fflush(stdout);
    }
    // The browser and host live inside RunInstance and are gone when it returns, so the module is
    // unloaded only after their last use of it.
    const int status = RunInstance(module, o, variants);
    zidav::nphost::UnloadPluginModule(&module);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // A status of 0 or more means that parsing already settled the outcome, as for help or a usage
    // error, and no module is loaded.
    const int status = ParseArgs(zidav::nphost::CommandLineArguments(argc, argv), o);
    return status >= 0 ? status : Run(o);
}
