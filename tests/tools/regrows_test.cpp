// regrows' two halves that need no registrar: reading what an interface
// definition declares, and writing the Registry table's rows.
#include <gtest/gtest.h>

#include <string>

#include "activex/registrar/memory_registry.h"
#include "tools/regrows/regrows.h"

namespace {

// A definition in the shape of the module's: a dual interface defined outside
// the library and named by a coclass, one named by a declaration inside it,
// a dispinterface, and words in comments and strings that must not count.
const char kIdl[] = R"(
// interface Commented : IUnknown { HRESULT A(); }
[ object, uuid(aaaaaaaa-0000-0000-0000-000000000001), dual, oleautomation,
  helpstring("not // a comment") ]
interface IOne : IDispatch
{
    [id(1)] HRESULT First([in] long a, [out, retval] long* b);
    [id(2)] HRESULT Second(void);
};
[ object, uuid(BBBBBBBB-0000-0000-0000-000000000002) ]
interface ITwo : IUnknown
{
    HRESULT Only(void); /* interface Hidden { } */
};
[ object, uuid(cccccccc-0000-0000-0000-000000000003), oleautomation ]
interface IThree : IUnknown
{
    HRESULT A(void);
};
[ uuid(dddddddd-0000-0000-0000-000000000004), version(2.5) ]
library TestLib
{
    [ uuid(eeeeeeee-0000-0000-0000-000000000005) ]
    dispinterface _IEvents
    {
        properties:
        methods:
            [id(1)] void Fired(long a);
    };
    [ uuid(ffffffff-0000-0000-0000-000000000006) ]
    coclass Thing
    {
        [default] interface IOne;
        [default, source] dispinterface _IEvents;
    };
    interface ITwo;
};
)";

// ITwo counts as inside the library through its bare declaration there, IOne through the coclass
// that names it, and IThree through nothing, so its flag stays false. The "//" in IOne's
// helpstring must not start a comment, or the closing bracket of the attribute list would be lost
// with it.
TEST(ScanIdl, ReadsTheInterfacesAndTheLibrary) {
    zidav::IdlContent idl;
    std::string error;
    ASSERT_TRUE(zidav::ScanIdl(kIdl, idl, error)) << error;
    EXPECT_EQ("TestLib", idl.library.name);
    // The definition writes the uuid in lower case without braces; the scanner has to return the
    // braced upper-case form.
    EXPECT_EQ("{DDDDDDDD-0000-0000-0000-000000000004}", idl.library.libid);
    EXPECT_EQ("2.5", idl.library.version);

    struct Want {
        const char* name;
        const char* iid;
        bool dispinterface, dual, oleautomation, inLibrary;
        int methods;
    };
    // Rows follow the order of definition in the text, not the order in which the library names
    // them. _IEvents expects 0 methods although it declares Fired, because methods of a
    // dispinterface are not counted; ITwo expects 1, as the interface in its trailing comment is
    // no definition.
    const Want wants[] = {
        {"IOne", "{AAAAAAAA-0000-0000-0000-000000000001}", false, true, true, true, 2},
        {"ITwo", "{BBBBBBBB-0000-0000-0000-000000000002}", false, false, false, true, 1},
        {"IThree", "{CCCCCCCC-0000-0000-0000-000000000003}", false, false, true, false, 1},
        {"_IEvents", "{EEEEEEEE-0000-0000-0000-000000000005}", true, false, false, true, 0},
    };
    // Stops the test on a wrong count, since the loop below indexes idl.interfaces by the size of
    // wants.
    ASSERT_EQ(std::size(wants), idl.interfaces.size());
    for (size_t i = 0; i < std::size(wants); ++i) {
        const zidav::IdlInterface& got = idl.interfaces[i];
        const Want& want = wants[i];
        EXPECT_EQ(want.name, got.name);
        EXPECT_EQ(want.iid, got.iid) << want.name;
        EXPECT_EQ(want.dispinterface, got.dispinterface) << want.name;
        EXPECT_EQ(want.dual, got.dual) << want.name;
        EXPECT_EQ(want.oleautomation, got.oleautomation) << want.name;
        EXPECT_EQ(want.inLibrary, got.inLibrary) << want.name;
        EXPECT_EQ(want.methods, got.methods) << want.name;
    }
}

TEST(ScanIdl, RefusesWhatRegistrationCannotUse) {
    // Each text lacks one thing, and the exact message is compared. The uuid 1-2-3-4-5 is too
    // short for a real one, yet the expected error is still about what is absent. The last case
    // hides the library's name in a line comment, so it has to fail just as a text without a
    // library does.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[uuid(1-2-3-4-5)] interface I : IUnknown { };", "no library block"},
        {"[object] interface I : IUnknown { }; [uuid(1-2-3-4-5)] library L { };",
         "interface I has no uuid"},
        {"[version(1.0)] library L { };", "library L has no uuid"},
        {"// library L\n[uuid(1-2-3-4-5)] interface I : IUnknown { };", "no library block"},
    };
    for (const auto& c : cases) {
        zidav::IdlContent idl;
        std::string error;
        EXPECT_FALSE(zidav::ScanIdl(c.text, idl, error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
    }
}

// The rows carry HKEY_CLASSES_ROOT only: with regrows' write hook a script
// that names another root is refused, and nothing is written anywhere.
TEST(RegistryRows, OnlyTheClassesRootIsWritten) {
    // The third script starts with a permitted root and only then names HKU. It shows that key A
    // is not left behind when a later part of the same script is refused.
    const struct {
        const char* name;
        const char16_t* script;
    } cases[] = {
        {"HKCU", u"HKCU { K = s 'v' }"},
        {"HKLM", u"HKLM { K }"},
        {"HKU after HKCR", u"HKCR { A } HKU { B }"},
    };
    for (const auto& c : cases) {
        zidav::MemoryRegistry registry;
        registry.beforeWrite = &zidav::ClassesRootOnly;
        EXPECT_EQ(E_INVALIDARG, zidav::RegistrarApply(c.script, {}, registry, true)) << c.name;
        // A default-constructed registry is the measure of "nothing written": one leftover key
        // under HKCR would make the two differ.
        EXPECT_TRUE(registry == zidav::MemoryRegistry()) << c.name;
    }
    // The counterpart of the refusals: a hook that turned down everything would pass the loop
    // above but fail here.
    zidav::MemoryRegistry registry;
    registry.beforeWrite = &zidav::ClassesRootOnly;
    ASSERT_EQ(S_OK, zidav::RegistrarApply(u"HKCR { A = s 'v' }", {}, registry, true));
    EXPECT_EQ(u"v", registry.Value(zidav::RegistryRoot::kClassesRoot, u"A", u""));
}

// Settings shared by the row tests, each traceable in the expected text: fileKey gives [#File],
// folderProperty gives [FOLDER], and idPrefix gives R1 or RForce1. The key prefix is needed
// because root -1 lets Windows Installer choose between the user's and the machine's hive, and
// neither is the classes root itself.
zidav::RowOptions Options() {
    zidav::RowOptions options;
    options.component = "Comp";
    options.fileKey = "File";
    options.folderProperty = "FOLDER";
    options.keyPrefix = "Software\\Classes\\";
    options.idPrefix = "R";
    return options;
}

TEST(RegistryRows, OneRowPerValueAndPerEmptyKey) {
    zidav::MemoryKey root;
    // Square brackets mark substitutions in an installer value, so "[x]" has to come out as
    // "[\[]x[\]]". In the same way a leading "#" would mark a number, so the text "#1" becomes
    // "##1".
    zidav::SetValue(root, u"A", u"", u"[x]");
    zidav::SetValue(root, u"A", u"N", u"#1");
    // The two tokens stand for places known at install time: the module token becomes [#File], the
    // folder token [FOLDER]. Server is added before Help and Empty, but the rows come out in key
    // order.
    zidav::SetValue(root, u"A\\Server", u"", zidav::kModuleToken);
    zidav::SetValue(root, u"A\\Help", u"", zidav::kFolderToken);
    // A key without values would vanish from a table of values, so it gets a row of its own with
    // "*" as the name. Key A has values and gets no such row.
    zidav::MakeKey(root, u"A\\Empty");
    std::string out, error;
    ASSERT_TRUE(zidav::WriteRegistryRows(root, Options(), true, out, error)) << error;
    EXPECT_EQ(
        "Registry\tRoot\tKey\tName\tValue\tComponent_\r\n"
        "s72\ti2\tl255\tL255\tL0\ts72\r\n"
        "Registry\tRegistry\r\n"
        "R1\t-1\tSoftware\\Classes\\A\t\t[\\[]x[\\]]\tComp\r\n"
        "R2\t-1\tSoftware\\Classes\\A\tN\t##1\tComp\r\n"
        "R3\t-1\tSoftware\\Classes\\A\\Empty\t*\t\tComp\r\n"
        "R4\t-1\tSoftware\\Classes\\A\\Help\t\t[FOLDER]\tComp\r\n"
        "R5\t-1\tSoftware\\Classes\\A\\Server\t\t[#File]\tComp\r\n",
        out);

    // Without the header the output must equal the first one from R1 on, that is, minus the three
    // lines for column names, column types, and table name with its primary key.
    std::string bare;
    ASSERT_TRUE(zidav::WriteRegistryRows(root, Options(), false, bare, error)) << error;
    EXPECT_EQ(out.substr(out.find("R1\t")), bare);
}

TEST(RegistryRows, RefusesTextATableCannotCarry) {
    // The table is plain text with tabs between columns and CR LF after a row, so a tab or line
    // break inside a field would shift or split the row. The accented letter stands for text
    // outside ASCII.
    for (const std::u16string& text :
         {std::u16string(u"caf\u00e9"), std::u16string(u"a\tb"), std::u16string(u"a\r\nb")}) {
        // Keys and values fill different columns, so both are tried with each text.
        for (bool inKey : {false, true}) {
            zidav::MemoryKey root;
            if (inKey)
                zidav::MakeKey(root, u"K\\" + text);
            else
                zidav::SetValue(root, u"K", u"", text);
            std::string out, error;
            EXPECT_FALSE(zidav::WriteRegistryRows(root, Options(), false, out, error));
            EXPECT_NE(std::string::npos, error.find("cannot carry")) << error;
        }
    }
}

TEST(RegistryRows, RemoveRowsDeleteEachKeyWithItsSubtree) {
    std::string out, error;
    // A "-" in the Name column removes the key with all below it. Brackets in a key are escaped as
    // in the other table, T[1] becoming T[\[]1[\]], while the braces of {X} stay as they are.
    ASSERT_TRUE(zidav::WriteRemoveRows({u"CLSID\\{X}", u"T[1]"}, Options(), out, error)) << error;
    EXPECT_EQ(
        "RemoveRegistry\tRoot\tKey\tName\tComponent_\r\n"
        "s72\ti2\tl255\tL255\ts72\r\n"
        "RemoveRegistry\tRemoveRegistry\r\n"
        "RForce1\t-1\tSoftware\\Classes\\CLSID\\{X}\t-\tComp\r\n"
        "RForce2\t-1\tSoftware\\Classes\\T[\\[]1[\\]]\t-\tComp\r\n",
        out);
}

}  // namespace
