// The registry-script interpreter against the in-memory registry: the
// module's two scripts, both modes, rollback, variables and refused scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/activex/registrar/fake_registry.h"
#include "activex/registrar/registrar.h"

namespace {

using Registry = zidav::MemoryRegistry;
using zidav::FailingRegistry;
using zidav::ModuleVariables;
using zidav::RegistrarApply;
using zidav::RegistrarVariables;
using zidav::RegistryBackend;
using zidav::RegistryRoot;

const RegistryRoot HKCR = RegistryRoot::kClassesRoot;
const std::u16string kAppId = u"{F54DBCF2-32A3-4D69-AC7E-A496A327A80B}";
// Holds no single quote, so the doubling done for Module leaves it unchanged;
// ModuleDoublesQuotesAndTheRegistryGetsTheOriginal uses a path that does hold some.
const std::u16string kModule = u"C:\\Program Files\\ZIDav\\ZIDav.dll";
const std::u16string kClass = u"{98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}";
const std::u16string kCompReg = u"{816E0BDE-AA22-4F1D-973D-5258DF1D0660}";
const std::u16string kLibId = u"{044A8667-08DD-4B96-8C69-D5C32C259868}";
const std::u16string kForeign = u"{00000000-1111-2222-3333-444444444444}";

// Binary mode keeps CR and LF as they stand in the file, which ScriptForm depends on. A file that
// cannot be opened records a failure but does not stop the test; the caller then goes on with an
// empty string.
std::string ReadBytes(const char* name) {
    std::ifstream in(std::string(ZIDAV_REGISTRY_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The scripts are ASCII, so each byte is one UTF-16 unit.
std::u16string ReadScript(const char* name) {
    std::string bytes = ReadBytes(name);
    return std::u16string(bytes.begin(), bytes.end());
}

// Read on first use and kept until the program ends, so the reference stays valid and
// AFailurePartWayIsRolledBack can hold its address.
const std::u16string& Script101() {
    static const std::u16string script = ReadScript("101.rgs");
    return script;
}

const std::u16string& Script106() {
    static const std::u16string script = ReadScript("106.rgs");
    return script;
}

// A registry such as a fresh system has: CLSID exists, with a class that is
// not ours.
Registry BaseRegistry() {
    Registry reg;
    // The empty name stands for the key's default value, and the braces fill isString and text.
    reg.Make(HKCR, u"CLSID\\" + kForeign + u"\\InprocServer32").values[u""] = {true, u"other.dll"};
    return reg;
}

// With registerMode true the script's keys and values are written, with false they are removed.
// The variables are built anew on each call, so a test with its own module path has to pass it
// each time.
HRESULT Apply(RegistryBackend& reg, const std::u16string& script, bool registerMode,
              const std::u16string& module = kModule) {
    return RegistrarApply(script, ModuleVariables(kAppId, module), reg, registerMode);
}

// Value answers an optional, so expected texts are wrapped to compare with it. A missing value is
// nullopt, which differs from a value that holds empty text.
std::optional<std::u16string> Str(const std::u16string& s) {
    return s;
}

TEST(RegistrarScripts, Script101WritesTheCompRegClass) {
    Registry reg = BaseRegistry();
    ASSERT_EQ(S_OK, Apply(reg, Script101(), true));
    const std::u16string key = u"CLSID\\" + kCompReg;
    EXPECT_EQ(Str(u"CompReg Class"), reg.Value(HKCR, key, u""));
    EXPECT_EQ(Str(kModule), reg.Value(HKCR, key + u"\\InprocServer32", u""));
    EXPECT_EQ(Str(u"Apartment"), reg.Value(HKCR, key + u"\\InprocServer32", u"ThreadingModel"));
    EXPECT_EQ(Str(kLibId), reg.Value(HKCR, key + u"\\TypeLib", u""));
    EXPECT_EQ(Str(u"1.0"), reg.Value(HKCR, key + u"\\Version", u""));
    // Exactly these keys and values, nothing else (no AppID, no categories).
    Registry expected = BaseRegistry();
    expected.Make(HKCR, key).values[u""] = {true, u"CompReg Class"};
    expected.Make(HKCR, key + u"\\InprocServer32").values[u""] = {true, kModule};
    // Relies on Make handing back a key that is already there with its values kept, so that both
    // values end up in one InprocServer32.
    expected.Make(HKCR, key + u"\\InprocServer32").values[u"ThreadingModel"] = {true, u"Apartment"};
    expected.Make(HKCR, key + u"\\TypeLib").values[u""] = {true, kLibId};
    expected.Make(HKCR, key + u"\\Version").values[u""] = {true, u"1.0"};
    EXPECT_TRUE(reg == expected) << Dump(reg);
}

TEST(RegistrarScripts, Script106WritesTheClassAndItsProgIds) {
    Registry reg = BaseRegistry();
    ASSERT_EQ(S_OK, Apply(reg, Script106(), true));
    const std::u16string key = u"CLSID\\" + kClass;
    EXPECT_EQ(Str(u"YRDerUvi Class"), reg.Value(HKCR, key, u""));
    EXPECT_EQ(Str(kModule), reg.Value(HKCR, key + u"\\InprocServer32", u""));
    EXPECT_EQ(Str(u"Apartment"), reg.Value(HKCR, key + u"\\InprocServer32", u"ThreadingModel"));
    EXPECT_EQ(Str(kLibId), reg.Value(HKCR, key + u"\\TypeLib", u""));
    EXPECT_EQ(Str(u"1.0"), reg.Value(HKCR, key + u"\\Version", u""));
    EXPECT_EQ(Str(u"YRDerUvi.1"), reg.Value(HKCR, key + u"\\ProgID", u""));
    EXPECT_EQ(Str(u"YRDerUvi"), reg.Value(HKCR, key + u"\\VersionIndependentProgID", u""));
    const zidav::MemoryKey* programmable = reg.Find(HKCR, key + u"\\Programmable");
    // Find answers null for an absent key, so this has to stop the test before the pointer is
    // dereferenced.
    ASSERT_NE(nullptr, programmable);
    // Equal to a default-built key means no values and no subkeys: the script creates Programmable
    // and leaves it empty.
    EXPECT_TRUE(*programmable == zidav::MemoryKey());

    // Both ProgIDs lead to the class id: YRDerUvi -> CurVer -> YRDerUvi.1 -> CLSID.
    EXPECT_EQ(Str(u"YRDerUvi Class"), reg.Value(HKCR, u"YRDerUvi", u""));
    EXPECT_EQ(Str(u"YRDerUvi Class"), reg.Value(HKCR, u"YRDerUvi.1", u""));
    std::optional<std::u16string> curVer = reg.Value(HKCR, u"YRDerUvi\\CurVer", u"");
    // Must be ASSERT, since the next check dereferences curVer. That check builds its path from
    // the text just read, so it follows the link as a reader of the registry would and fails if
    // CurVer names a key without the right CLSID.
    ASSERT_EQ(Str(u"YRDerUvi.1"), curVer);
    EXPECT_EQ(Str(kClass), reg.Value(HKCR, *curVer + u"\\CLSID", u""));
    // The foreign class is untouched.
    EXPECT_EQ(Str(u"other.dll"), reg.Value(HKCR, u"CLSID\\" + kForeign + u"\\InprocServer32", u""));
}

// Plants leftovers of two sorts. Those below the class id sit under a ForceRemove key and must
// vanish, even from InprocServer32 and Programmable, which the script creates again. Those below
// YRDerUvi.1 sit under a key without a modifier, so the script adds its own content beside them.
TEST(RegistrarScripts, ForceRemoveReplacesAStaleSubtreeAndPlainKeysKeepTheirs) {
    Registry reg = BaseRegistry();
    const std::u16string key = u"CLSID\\" + kClass;
    reg.Make(HKCR, key + u"\\Stale\\Deeper").values[u"X"] = {true, u"old"};
    reg.Make(HKCR, key + u"\\InprocServer32").values[u"Old"] = {true, u"old"};
    reg.Make(HKCR, key + u"\\InprocServer32").values[u""] = {true, u"C:\\old.dll"};
    reg.Make(HKCR, key + u"\\Programmable\\Inside");
    reg.Make(HKCR, u"YRDerUvi.1\\Foreign").values[u"Kept"] = {true, u"yes"};

    ASSERT_EQ(S_OK, Apply(reg, Script106(), true));
    EXPECT_EQ(nullptr, reg.Find(HKCR, key + u"\\Stale"));
    // The key is back after the registration but the value Old is not, which shows that the old
    // subtree was deleted rather than written over.
    EXPECT_EQ(std::nullopt, reg.Value(HKCR, key + u"\\InprocServer32", u"Old"));
    EXPECT_EQ(Str(kModule), reg.Value(HKCR, key + u"\\InprocServer32", u""));
    EXPECT_EQ(Str(u"Apartment"), reg.Value(HKCR, key + u"\\InprocServer32", u"ThreadingModel"));
    EXPECT_TRUE(*reg.Find(HKCR, key + u"\\Programmable") == zidav::MemoryKey());
    EXPECT_EQ(Str(u"yes"), reg.Value(HKCR, u"YRDerUvi.1\\Foreign", u"Kept"));
    EXPECT_EQ(Str(kClass), reg.Value(HKCR, u"YRDerUvi.1\\CLSID", u""));
}

// The scripts are taken out in the reverse order of their registration. Both write below CLSID, so
// the comparison also shows that neither removal takes the shared key or the foreign class with
// it.
TEST(RegistrarScripts, RegisterThenRemoveGivesBackTheRegistryAsItWas) {
    Registry reg = BaseRegistry();
    ASSERT_EQ(S_OK, Apply(reg, Script101(), true));
    ASSERT_EQ(S_OK, Apply(reg, Script106(), true));
    ASSERT_EQ(S_OK, Apply(reg, Script106(), false));
    ASSERT_EQ(S_OK, Apply(reg, Script101(), false));
    EXPECT_TRUE(reg == BaseRegistry()) << Dump(reg);

    // CLSID is NoRemove: it stays even when left empty.
    Registry empty;
    empty.Make(HKCR, u"CLSID");
    // Works on a copy so that empty stays unchanged as the state to compare with at the end.
    Registry reg2 = empty;
    ASSERT_EQ(S_OK, Apply(reg2, Script106(), true));
    ASSERT_EQ(S_OK, Apply(reg2, Script106(), false));
    EXPECT_TRUE(reg2 == empty) << Dump(reg2);
}

// A key without a modifier goes only when nothing foreign is left in it. The subkey Foreign keeps
// YRDerUvi.1 and the named value Note keeps YRDerUvi, yet the script's own CLSID and CurVer below
// them are still deleted.
TEST(RegistrarScripts, RemoveLeavesForeignKeysAndValuesUnderProgIds) {
    Registry reg = BaseRegistry();
    ASSERT_EQ(S_OK, Apply(reg, Script106(), true));
    reg.Make(HKCR, u"YRDerUvi.1\\Foreign");
    reg.Make(HKCR, u"YRDerUvi").values[u"Note"] = {true, u"someone else's"};
    // Below a ForceRemove key nothing is foreign: the whole class key goes.
    reg.Make(HKCR, u"CLSID\\" + kClass + u"\\Extra");

    ASSERT_EQ(S_OK, Apply(reg, Script106(), false));
    EXPECT_NE(nullptr, reg.Find(HKCR, u"YRDerUvi.1\\Foreign"));
    EXPECT_EQ(nullptr, reg.Find(HKCR, u"YRDerUvi.1\\CLSID"));
    EXPECT_EQ(Str(u"someone else's"), reg.Value(HKCR, u"YRDerUvi", u"Note"));
    EXPECT_EQ(nullptr, reg.Find(HKCR, u"YRDerUvi\\CurVer"));
    EXPECT_EQ(nullptr, reg.Find(HKCR, u"CLSID\\" + kClass));
    EXPECT_EQ(Str(u"other.dll"), reg.Value(HKCR, u"CLSID\\" + kForeign + u"\\InprocServer32", u""));
}

// A key or value that is already absent counts as removed: both calls must answer S_OK, not a
// not-found error.
TEST(RegistrarScripts, RemovingWhatIsNotRegisteredChangesNothing) {
    Registry reg = BaseRegistry();
    ASSERT_EQ(S_OK, Apply(reg, Script106(), false));
    ASSERT_EQ(S_OK, Apply(reg, Script101(), false));
    EXPECT_TRUE(reg == BaseRegistry()) << Dump(reg);
}

// Every write of a registration fails in turn; each time the registry must
// come back as it was, values of keys that existed before included.
TEST(RegistrarScripts, AFailurePartWayIsRolledBack) {
    for (const std::u16string* script : {&Script101(), &Script106()}) {
        Registry before = BaseRegistry();
        // Script 106 overwrites this default, so undoing it means putting the old text back, not
        // just deleting what was written. The value Other is not a string and sits in a key the
        // script also writes to; it has to survive as well.
        before.Make(HKCR, u"YRDerUvi").values[u""] = {true, u"An older class"};
        before.Make(HKCR, u"YRDerUvi\\Foreign");
        before.Make(HKCR, u"YRDerUvi.1\\CLSID").values[u"Other"] = {false, u""};

        Registry written = before;
        // A trial run to learn how many writes the script takes. failAt stays 0, a number the
        // count from 1 never reaches, so nothing fails here.
        FailingRegistry counting(written);
        ASSERT_EQ(S_OK, Apply(counting, *script, true));
        // With a single write there would be nothing to undo when it fails, and the loop below
        // would prove nothing about rollback.
        ASSERT_GT(counting.writes, 1);
        for (int n = 1; n <= counting.writes; ++n) {
            Registry reg = before;
            // A new wrapper starts its count at 0, so n means the nth write of this run. The
            // undoing writes pass through the same wrapper with numbers above n, so they reach the
            // registry: if write 3 fails, the rollback starts at write 4.
            FailingRegistry failing(reg);
            failing.failAt = n;
            EXPECT_EQ(FAKE_E_INJECTED, Apply(failing, *script, true)) << "write " << n;
            EXPECT_TRUE(reg == before) << "write " << n << " failed; left:\n" << Dump(reg);
        }
    }
}

TEST(RegistrarScripts, ARemoveFailureIsReported) {
    Registry reg = BaseRegistry();
    FailingRegistry failing(reg);
    ASSERT_EQ(S_OK, Apply(failing, Script106(), true));
    // The registration has already raised the count, so the first write of the removal has the
    // next number: after 10 writes, failAt is 11. Only the returned code is checked, not the state
    // the registry is left in.
    failing.failAt = failing.writes + 1;
    EXPECT_EQ(FAKE_E_INJECTED, Apply(failing, Script106(), false));
}

// Storage that fails the Nth request (counted from 1) and every one after it
// with `failAfter`, else that one alone.
long g_storageRequests = 0;
long g_storageFailAt = 0;
bool g_storageFailAfter = false;
void* FailingAllocate(size_t size) {
    const long n = ++g_storageRequests;
    if (g_storageFailAt != 0 &&
        (n == g_storageFailAt || (g_storageFailAfter && n > g_storageFailAt)))
        return nullptr;
    return std::malloc(size);
}
const zidav::RegistrarStorage kFailingStorage = {&FailingAllocate, &std::free};

void ArmStorage(long failAt, bool after) {
    g_storageRequests = 0;
    g_storageFailAt = failAt;
    g_storageFailAfter = after;
}

// Every storage request of an application fails in turn (alone, and with all
// after it): the answer is E_OUTOFMEMORY and the registry is as it was, the
// values of keys that existed before included.
TEST(RegistrarStorageTest, AFailedRequestIsAnAnswerAndChangesNothing) {
    for (const std::u16string* script : {&Script101(), &Script106()}) {
        for (bool registerMode : {true, false}) {
            Registry before = BaseRegistry();
            before.Make(HKCR, u"YRDerUvi").values[u""] = {true, u"An older class"};
            before.Make(HKCR, u"YRDerUvi\\CurVer").values[u""] = {true, u"YRDerUvi.0"};
            before.Make(HKCR, u"YRDerUvi.1\\CLSID").values[u"Other"] = {false, u""};
            if (!registerMode) {
                ASSERT_EQ(S_OK, Apply(before, *script, true));
            }

            Registry counted = before;
            ArmStorage(0, false);
            ASSERT_EQ(S_OK, RegistrarApply(*script, ModuleVariables(kAppId, kModule), counted,
                                           registerMode, kFailingStorage));
            const long requests = g_storageRequests;
            ASSERT_GT(requests, 3);
            for (long n = 1; n <= requests; ++n) {
                for (bool after : {false, true}) {
                    Registry reg = before;
                    ArmStorage(n, after);
                    EXPECT_EQ(E_OUTOFMEMORY,
                              RegistrarApply(*script, ModuleVariables(kAppId, kModule), reg,
                                             registerMode, kFailingStorage))
                        << "request " << n << (after ? " on" : " alone");
                    EXPECT_TRUE(reg == before) << "request " << n << " failed; left:\n"
                                               << Dump(reg);
                }
            }
        }
    }
    ArmStorage(0, false);
}

// A script parsed beforehand is removed with no storage at all: the rollback
// of a registration that ran out of it.
TEST(RegistrarStorageTest, RemovingAParsedScriptTakesNoStorage) {
    Registry reg = BaseRegistry();
    ArmStorage(0, false);
    zidav::ParsedScript script(kFailingStorage);
    ASSERT_EQ(S_OK, script.Parse(Script106(), ModuleVariables(kAppId, kModule)));
    ASSERT_EQ(S_OK, script.Apply(reg, true));
    ArmStorage(1, true);
    EXPECT_EQ(S_OK, script.Apply(reg, false));
    EXPECT_EQ(0, g_storageRequests);
    EXPECT_TRUE(reg == BaseRegistry()) << Dump(reg);
    ArmStorage(0, false);
}

TEST(RegistrarVariablesTest, AModulePathTooLongToQuoteIsRefused) {
    // Each quote doubled: one more than the room holds.
    const std::u16string path(ModuleVariables::kMaxQuoted / 2 + 1, u'\'');
    const ModuleVariables vars(kAppId, path);
    EXPECT_EQ(static_cast<HRESULT>(0x800700CEu), vars.status());
    Registry reg = BaseRegistry();
    EXPECT_EQ(static_cast<HRESULT>(0x800700CEu), RegistrarApply(Script106(), vars, reg, true));
    EXPECT_TRUE(reg == BaseRegistry()) << Dump(reg);
    // One quote less fills it exactly, as does a path without quotes.
    EXPECT_EQ(S_OK, ModuleVariables(kAppId, path.substr(1)).status());
    EXPECT_EQ(S_OK,
              ModuleVariables(kAppId, std::u16string(ModuleVariables::kMaxQuoted, u'x')).status());
}

TEST(RegistrarVariablesTest, ModuleDoublesQuotesAndTheRegistryGetsTheOriginal) {
    const std::u16string path = u"C:\\Bob's 'Files'\\ZIDav.dll";
    const ModuleVariables vars(kAppId, path);
    const RegistrarVariables expected = {
        {u"APPID", kAppId}, {u"Module", u"C:\\Bob''s ''Files''\\ZIDav.dll"}, {u"Module_Raw", path}};
    EXPECT_EQ(S_OK, vars.status());
    EXPECT_TRUE(expected == vars);

    Registry reg = BaseRegistry();
    ASSERT_EQ(S_OK, Apply(reg, Script106(), true, path));
    EXPECT_EQ(Str(path), reg.Value(HKCR, u"CLSID\\" + kClass + u"\\InprocServer32", u""));
    ASSERT_EQ(S_OK, Apply(reg, Script106(), false, path));
    EXPECT_TRUE(reg == BaseRegistry()) << Dump(reg);
}

struct TextCase {
    const char* purpose;
    std::u16string script;
    std::u16string expected;  // the default value of HKCR\K
};

TEST(RegistrarVariablesTest, SubstitutionAndQuoting) {
    // The values themselves hold characters that mean something in a script. The percent sign in
    // 50% must not start another variable, so a substituted value is not searched for variables
    // again, while its doubled quote still becomes one. The braces in {app} must read as part of a
    // key name rather than open a block.
    const RegistrarVariables vars = {
        {u"Module", u"C:\\50%\\it''s.dll"}, {u"Module_Raw", u"raw"}, {u"APPID", u"{app}"}};
    const TextCase cases[] = {
        {"upper-case name", u"HKCR { K = s '%MODULE%' }", u"C:\\50%\\it's.dll"},
        {"lower-case name", u"HKCR { K = s '%module%' }", u"C:\\50%\\it's.dll"},
        {"mixed case, other variable", u"HKCR { K = s '%MoDuLe_RaW%' }", u"raw"},
        {"two variables and text", u"HKCR { K = s 'a %APPID% b %Module_Raw%' }", u"a {app} b raw"},
        {"%% is a percent sign", u"HKCR { K = s '100%%' }", u"100%"},
        {"doubled quote inside text", u"HKCR { K = s 'it''s ''x''' }", u"it's 'x'"},
        {"empty text", u"HKCR { K = s '' }", u""},
        {"variable in a key name", u"HKCR { %APPID% { } K = s 'x' }", u"x"},
        {"line ends and tabs", u"HKCR\r\n{\r\n\tK = s 'y'\r\n}\r\n", u"y"},
    };
    for (const TextCase& c : cases) {
        Registry reg;
        ASSERT_EQ(S_OK, RegistrarApply(c.script, vars, reg, true)) << c.purpose;
        EXPECT_EQ(Str(c.expected), reg.Value(HKCR, u"K", u"")) << c.purpose;
    }
}

// Where a script's value must land: the root, the path below it, the value name (empty for the
// default) and the text.
struct PlaceCase {
    const char* purpose;
    std::u16string script;
    RegistryRoot root;
    std::u16string path;
    std::u16string name;
    std::u16string text;
};

TEST(RegistrarParser, RootsKeywordsAndNames) {
    const PlaceCase cases[] = {
        {"long form of HKCR", u"HKEY_CLASSES_ROOT { K = s 'v' }", HKCR, u"K", u"", u"v"},
        {"HKCU", u"HKCU { Software { K { val N = s 'v' } } }", RegistryRoot::kCurrentUser,
         u"Software\\K", u"N", u"v"},
        {"HKEY_CURRENT_USER", u"HKEY_CURRENT_USER { K = s 'v' }", RegistryRoot::kCurrentUser, u"K",
         u"", u"v"},
        {"HKLM", u"HKLM { K = s 'v' }", RegistryRoot::kLocalMachine, u"K", u"", u"v"},
        {"HKEY_LOCAL_MACHINE", u"HKEY_LOCAL_MACHINE { K = s 'v' }", RegistryRoot::kLocalMachine,
         u"K", u"", u"v"},
        {"HKU", u"HKU { K = s 'v' }", RegistryRoot::kUsers, u"K", u"", u"v"},
        {"HKEY_USERS", u"HKEY_USERS { K = s 'v' }", RegistryRoot::kUsers, u"K", u"", u"v"},
        {"roots and keywords in any case",
         u"hkcr { noremove A { forceremove B { VAL N = S 'v' } } }", HKCR, u"A\\B", u"N", u"v"},
        {"quoted names with spaces", u"HKCR { 'Implemented Categories' { val 'A name' = s 'v' } }",
         HKCR, u"Implemented Categories", u"A name", u"v"},
        {"a quoted keyword is a name", u"HKCR { 'val' = s 'v' }", HKCR, u"val", u"", u"v"},
        {"two root blocks", u"HKCR { A } HKCU { B = s 'v' }", RegistryRoot::kCurrentUser, u"B", u"",
         u"v"},
        {"a value and a default together", u"HKCR { K = s 'd' { val N = s 'v' } }", HKCR, u"K",
         u"N", u"v"},
    };
    for (const PlaceCase& c : cases) {
        Registry reg;
        // No variables are needed, as none of these scripts holds a percent sign. Only one value
        // is looked up in each case; for two root blocks it is in the second, which shows that
        // parsing goes on after the first closes.
        ASSERT_EQ(S_OK, RegistrarApply(c.script, {}, reg, true)) << c.purpose;
        EXPECT_EQ(Str(c.text), reg.Value(c.root, c.path, c.name)) << c.purpose << "\n" << Dump(reg);
    }
}

TEST(RegistrarParser, RemoveModeDeletesListedValuesAndKeepsNoRemoveKeys) {
    Registry reg;
    reg.Make(HKCR, u"Keep").values[u"A"] = {true, u"script's"};
    reg.Make(HKCR, u"Keep").values[u"B"] = {true, u"foreign"};
    reg.Make(HKCR, u"Gone").values[u"A"] = {true, u"script's"};
    reg.Make(HKCR, u"Gone").values[u""] = {true, u"a default does not keep a key"};
    reg.Make(HKCR, u"Stays").values[u"A"] = {true, u"script's"};
    reg.Make(HKCR, u"Stays").values[u"C"] = {true, u"foreign"};
    reg.Make(HKCR, u"Empty");
    // The script's text x differs from the stored text, so a listed value is deleted by its name,
    // whatever it holds. Absent and Deeper do not exist and must not cause an error.
    ASSERT_EQ(S_OK, RegistrarApply(u"HKCR { NoRemove Keep { val A = s 'x' } "
                                   u"Gone { val A = s 'x' } Stays { val A = s 'x' } "
                                   u"NoRemove Empty Absent { Deeper }  }",
                                   {}, reg, false));
    // Keep loses A and has B left; it would stay anyway, being NoRemove. Gone loses A, and the
    // default it still has does not count, so the key goes. Stays has no modifier but is held by
    // the foreign C. Empty holds nothing and stays because of NoRemove.
    Registry expected;
    expected.Make(HKCR, u"Keep").values[u"B"] = {true, u"foreign"};
    expected.Make(HKCR, u"Stays").values[u"C"] = {true, u"foreign"};
    expected.Make(HKCR, u"Empty");
    EXPECT_TRUE(reg == expected) << Dump(reg);
}

struct BadCase {
    const char* purpose;
    std::u16string script;
};

// Nests the given number of K keys below the root; two levels give HKCR { K { K { } } }.
std::u16string DeepScript(int levels) {
    std::u16string s = u"HKCR {";
    for (int i = 0; i < levels; ++i)
        s += u" K {";
    // Runs once more than the loop above to close the root's brace too, so the script is balanced
    // and its depth alone can get it refused.
    for (int i = 0; i <= levels; ++i)
        s += u" }";
    return s;
}

// Each malformed part follows a well-formed block, which must not be applied.
TEST(RegistrarParser, MalformedScriptsAreRefusedWithNothingWritten) {
    const BadCase cases[] = {
        {"unclosed key", u"HKCR { K { "},
        {"unclosed root", u"HKCR { K"},
        {"a brace too many", u"HKCR { K } }"},
        {"root without braces", u"HKCR"},
        {"unterminated quote", u"HKCR { K = s 'abc }"},
        {"unterminated quote at the end", u"HKCR { K = s '"},
        {"missing s", u"HKCR { K = 'abc' }"},
        {"type other than s", u"HKCR { K = d '5' }"},
        {"text not quoted", u"HKCR { K = s abc }"},
        {"nothing after =", u"HKCR { K = }"},
        {"quote inside a word", u"HKCR { K = s'abc' }"},
        {"text glued to a brace", u"HKCR { K = s 'abc'}"},
        {"unknown variable", u"HKCR { K = s '%NOPE%' }"},
        {"single percent sign", u"HKCR { K = s '100%' }"},
        {"bad root", u"HKXX { K }"},
        {"quoted root", u"'HKCR' { K }"},
        {"modifier on the root", u"NoRemove HKCR { K }"},
        {"default on the root", u"HKCR = s 'x' { K }"},
        {"val at the top", u"val N = s 'x'"},
        {"val directly below the root", u"HKCR { val N = s 'x' }"},
        {"val without =", u"HKCR { K { val N s 'x' } }"},
        {"val without a name", u"HKCR { K { val = s 'x' } }"},
        {"val with an empty name", u"HKCR { K { val '' = s 'x' } }"},
        {"modifier without a name", u"HKCR { ForceRemove }"},
        {"empty key name", u"HKCR { '' }"},
        {"backslash in a key name", u"HKCR { A\\B }"},
        {"key name too long", u"HKCR { " + std::u16string(256, u'k') + u" }"},
        {"Delete is not carried out", u"HKCR { Delete K }"},
        {"deeper than the registry nests", DeepScript(600)},
    };
    const ModuleVariables vars(kAppId, kModule);
    for (const BadCase& c : cases) {
        for (bool registerMode : {true, false}) {
            Registry reg = BaseRegistry();
            reg.Make(HKCR, u"Good").values[u"N"] = {true, u"old"};
            Registry before = reg;
            FailingRegistry counting(reg);
            std::u16string script = u"HKCR { Good = s 'yes' { val N = s 'new' } }\r\n" + c.script;
            EXPECT_EQ(REGISTRAR_E_SYNTAX, RegistrarApply(script, vars, counting, registerMode))
                << c.purpose;
            EXPECT_EQ(0, counting.writes) << c.purpose;
            EXPECT_TRUE(reg == before) << c.purpose;
        }
    }
    // Nesting as deep as the registry allows is still accepted.
    Registry reg;
    EXPECT_EQ(S_OK, RegistrarApply(DeepScript(500), {}, reg, true));
}

// The form the module's resources carry the scripts in: ASCII (the registrar
// reads them as ANSI), CR LF line ends, tab indentation, a last line that
// ends. What they write is what the tests above check.
TEST(RegistrarResources, ScriptForm) {
    for (const char* name : {"101.rgs", "106.rgs"}) {
        const std::string bytes = ReadBytes(name);
        // Stops the test for a file that is too short: with one byte, size() - 2 below would wrap
        // round to a huge position and substr would throw.
        ASSERT_GE(bytes.size(), 2u) << name;
        // Index of the first byte of the current line, moved on after each LF; the indentation
        // check searches from here.
        size_t lineStart = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            // char may be signed, and a byte such as 0xE9 would then be negative and pass the
            // check for being below 0x80.
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            EXPECT_LT(c, 0x80) << name << " byte " << i;
            if (c == '\n') {
                EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << name << ": bare LF at " << i;
                lineStart = i + 1;
            } else if (c == '\r') {
                // A CR as the very last byte has no LF after it and so counts as bare.
                EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << name << ": bare CR";
            } else if (c == ' ' && bytes.find_first_not_of('\t', lineStart) == i) {
                // Reached only when the space is the first byte of its line that is not a tab. In
                // a line of tab, space, K the search stops at index 1, the space; in tab, K, space
                // it stops at the K, so spaces between words pass.
                ADD_FAILURE() << name << ": a space in the indentation at " << i;
            }
        }
        EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2)) << name << ": last line ends in CR LF";
    }
    // Pins the exact bytes, including the two tabs after the opening brace. An editor that strips
    // white space at line ends would break this check, although the registry would get the same
    // content.
    EXPECT_NE(std::string::npos,
              ReadBytes("106.rgs").find("\tYRDerUvi = s 'YRDerUvi Class'\r\n\t{\t\t\r\n"));
}

}  // namespace
