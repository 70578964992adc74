// The type library in the built module (resource TYPELIB 1): its LIBID, its
// type descriptions in order, and what they declare.
// Argument: the path of the built ZIDav.dll.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "ZIDav_h.h"
#include "activex/com/com_ptr.h"
#include "tests/activex/com/wine_test.h"

using zidav::ComPtr;

namespace {

// {00020430-0000-0000-C000-000000000046}, the OLE Automation library.
const GUID kStdOleLib = {0x00020430, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The registrar's custom attribute on the library.
const GUID kRegistrarAttribute = {
    0xA817E7A1, 0x43FA, 0x11D0, {0x9E, 0x44, 0x00, 0xAA, 0x00, 0xB6, 0x77, 0x0A}};

// StringFromGUID2 writes 38 characters, braces and dashes included, plus the terminator, so 39 of
// the 40 places are used.
std::string GuidText(const GUID& g) {
    wchar_t text[40] = {};
    StringFromGUID2(g, text, 40);
    return wine_test::Narrow(text);
}

// One expected entry of the library. The kind, GUID and name must match exactly, while flags is a
// mask of the bits that must be present.
struct TypeCase {
    TYPEKIND kind;
    const GUID* guid;
    const wchar_t* name;
    WORD flags;  // type flags that must be set
};
// The order is part of the test: entry i is compared with the library's type description at index
// i, so reordering the IDL means reordering this table.
const TypeCase kTypes[] = {
    {TKIND_COCLASS, &CLSID_CompReg, L"CompReg", TYPEFLAG_FCANCREATE},
    {TKIND_DISPATCH, &IID_IComponentRegistrar, L"IComponentRegistrar",
     TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE},
    {TKIND_DISPATCH, &DIID__IYRDerUviEvents, L"_IYRDerUviEvents", TYPEFLAG_FDISPATCHABLE},
    {TKIND_COCLASS, &CLSID_YRDerUvi, L"YRDerUvi", TYPEFLAG_FCANCREATE},
    {TKIND_DISPATCH, &IID_IYRDerUvi, L"IYRDerUvi",
     TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE},
};

struct MethodCase {
    const wchar_t* name;
    MEMBERID id;
    SHORT params;
};

// The vtable view of a dual interface (OLE Automation compatible, so the
// universal marshaler and the generated proxy both take it) and its methods
// by name and DISPID.
void CheckMethods(ITypeInfo* dispatchInfo, const MethodCase* methods, int count, const char* what) {
    // A dual interface is described twice. Index -1 asks its dispatch description for the
    // reference to the matching vtable description.
    HREFTYPE ref = 0;
    HRESULT hr = dispatchInfo->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
    ok(hr == S_OK, "%s: no interface part: %#lx\n", what, hr);
    ComPtr<ITypeInfo> info;
    // A failed ok() only records the failure and lets the function run on, so a missing
    // description needs its own way out before info is used.
    if (FAILED(hr) || FAILED(dispatchInfo->GetRefTypeInfo(ref, info.put())))
        return;
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    const WORD flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
    // cFuncs counts the interface's own methods and not those inherited from IDispatch, which is
    // why IComponentRegistrar is expected to have 6.
    ok(attr->typekind == TKIND_INTERFACE && attr->cFuncs == count &&
           (attr->wTypeFlags & flags) == flags,
       "%s: kind %d, %d methods, flags %#x\n", what, attr->typekind, attr->cFuncs,
       attr->wTypeFlags);
    info->ReleaseTypeAttr(attr);
    // Index i is the declaration order, so the methods table has to list its entries in that order
    // as well.
    for (int i = 0; i < count; ++i) {
        FUNCDESC* func = nullptr;
        hr = info->GetFuncDesc(i, &func);
        ok(hr == S_OK, "%s: method %d: %#lx\n", what, i, hr);
        // No FUNCDESC was handed out on failure, so there is nothing to release and the next
        // method can be tried.
        if (FAILED(hr))
            continue;
        BSTR name = nullptr;
        info->GetDocumentation(func->memid, &name, nullptr, nullptr, nullptr);
        // The null test comes first because wcscmp can't take a null name. Each method must return
        // HRESULT, so a result value counts among the parameters: GZipBase64 has 2, the source and
        // the result.
        ok(name && wcscmp(name, methods[i].name) == 0 && func->memid == methods[i].id &&
               func->cParams == methods[i].params && func->elemdescFunc.tdesc.vt == VT_HRESULT,
           "%s: method %d is %s, id %ld, %d params\n", what, i, wine_test::Narrow(name).c_str(),
           func->memid, func->cParams);
        // The name belongs to the caller, while the FUNCDESC must go back to the ITypeInfo that
        // gave it, after its last use in the message above.
        SysFreeString(name);
        info->ReleaseFuncDesc(func);
    }
}

// The interfaces a coclass implements: (GUID, flags) in order.
void CheckImplemented(ITypeInfo* coclass, const GUID* const* guids, const int* flags, int count,
                      const char* what) {
    TYPEATTR* attr = nullptr;
    coclass->GetTypeAttr(&attr);
    // The loop below visits just the expected entries, so this count is what reveals an extra
    // interface.
    ok(attr->cImplTypes == count, "%s: %d interfaces\n", what, attr->cImplTypes);
    coclass->ReleaseTypeAttr(attr);
    for (int i = 0; i < count; ++i) {
        HREFTYPE ref = 0;
        INT implFlags = 0;
        ComPtr<ITypeInfo> info;
        coclass->GetRefTypeOfImplType(i, &ref);
        coclass->GetImplTypeFlags(i, &implFlags);
        HRESULT hr = coclass->GetRefTypeInfo(ref, info.put());
        ok(hr == S_OK, "%s: interface %d: %#lx\n", what, i, hr);
        if (FAILED(hr))
            continue;
        TYPEATTR* implAttr = nullptr;
        info->GetTypeAttr(&implAttr);
        // Unlike the type flags, these are compared for equality. A default source interface needs
        // exactly IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, 1 | 2 = 3, and a plain 1 or 2
        // fails.
        ok(IsEqualGUID(implAttr->guid, *guids[i]) && implFlags == flags[i],
           "%s: interface %d is %s, flags %d\n", what, i, GuidText(implAttr->guid).c_str(),
           implFlags);
        info->ReleaseTypeAttr(implAttr);
    }
}

void test_typelib(const wchar_t* dllPath) {
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLib(dllPath, lib.put());
    ok(hr == S_OK, "LoadTypeLib(%s): %#lx\n", wine_test::Narrow(dllPath).c_str(), hr);
    if (FAILED(hr))
        return;

    TLIBATTR* libAttr = nullptr;
    lib->GetLibAttr(&libAttr);
    ok(IsEqualGUID(libAttr->guid, LIBID_ZIDavLib), "LIBID %s\n", GuidText(libAttr->guid).c_str());
    // kSysKind follows the bitness this test is built for, so a library marked for the other
    // bitness fails here.
    ok(libAttr->wMajorVerNum == 1 && libAttr->wMinorVerNum == 0 && libAttr->syskind == kSysKind,
       "version %u.%u, syskind %d\n", libAttr->wMajorVerNum, libAttr->wMinorVerNum,
       libAttr->syskind);
    lib->ReleaseTLibAttr(libAttr);

    BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
    // Index -1 means the library itself; from 0 up, the index selects a type description, as in
    // the loop further down.
    lib->GetDocumentation(-1, &name, &doc, nullptr, &helpFile);
    ok(name && wcscmp(name, L"ZIDavLib") == 0, "library name %s\n",
       wine_test::Narrow(name).c_str());
    ok(!doc && !helpFile, "library help: %s, %s\n", wine_test::Narrow(doc).c_str(),
       wine_test::Narrow(helpFile).c_str());
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(helpFile);

    ComPtr<ITypeLib2> lib2;
    if (SUCCEEDED(lib.query(IID_ITypeLib2, &lib2))) {
        VARIANT value;
        VariantInit(&value);
        hr = lib2->GetCustData(kRegistrarAttribute, &value);
        // The order of the conditions matters: V_BSTR may be read only once the variant is known
        // to hold a VT_BSTR.
        ok(hr == S_OK && V_VT(&value) == VT_BSTR &&
               wcscmp(V_BSTR(&value), L"{816E0BDE-AA22-4F1D-973D-5258DF1D0660}") == 0,
           "custom attribute: %#lx, vt %d\n", hr, V_VT(&value));
        VariantClear(&value);
    } else {
        ok(false, "no ITypeLib2\n");
    }

    const UINT count = lib->GetTypeInfoCount();
    ok(count == sizeof kTypes / sizeof kTypes[0], "%u type descriptions\n", count);
    // Both bounds are needed because a wrong count does not stop the test. With 4 types the loop
    // compares 0 to 3, and with 6 it stops after index 4, the last entry of kTypes.
    for (UINT i = 0; i < count && i < sizeof kTypes / sizeof kTypes[0]; ++i) {
        const TypeCase& want = kTypes[i];
        ComPtr<ITypeInfo> info;
        hr = lib->GetTypeInfo(i, info.put());
        ok(hr == S_OK, "type %u: %#lx\n", i, hr);
        if (FAILED(hr))
            continue;
        TYPEATTR* attr = nullptr;
        info->GetTypeAttr(&attr);
        // Extra flags are accepted. IComponentRegistrar wants 0x40 | 0x1000 = 0x1040, so 0x1140,
        // with TYPEFLAG_FOLEAUTOMATION added, still passes.
        ok(attr->typekind == want.kind && IsEqualGUID(attr->guid, *want.guid) &&
               (attr->wTypeFlags & want.flags) == want.flags,
           "type %u: kind %d, %s, flags %#x\n", i, attr->typekind, GuidText(attr->guid).c_str(),
           attr->wTypeFlags);
        // Chosen by the expected GUID and not the one found, so the checks on the event interface
        // run even if another type stands in its place.
        const bool events = IsEqualGUID(*want.guid, DIID__IYRDerUviEvents);
        if (events) {
            ok(attr->cFuncs == 0 && attr->cVars == 0, "events: %d methods, %d properties\n",
               attr->cFuncs, attr->cVars);
            // The mask test above can't notice a flag that is set but unwanted, so the absence of
            // TYPEFLAG_FDUAL is tested separately.
            ok(!(attr->wTypeFlags & TYPEFLAG_FDUAL), "events marked dual\n");
        }
        info->ReleaseTypeAttr(attr);
        lib->GetDocumentation(i, &name, &doc, nullptr, &helpFile);
        ok(name && wcscmp(name, want.name) == 0, "type %u is named %s\n", i,
           wine_test::Narrow(name).c_str());
        ok(!doc && !helpFile, "type %u has help: %s\n", i, wine_test::Narrow(doc).c_str());
        SysFreeString(name);
        SysFreeString(doc);
        SysFreeString(helpFile);
    }

    ComPtr<ITypeInfo> info;
    // In this and the next three blocks a failed lookup just skips the details; a type missing
    // from the library has already failed the count or GUID checks above.
    if (SUCCEEDED(lib->GetTypeInfoOfGuid(CLSID_CompReg, info.put()))) {
        const GUID* guids[] = {&IID_IComponentRegistrar};
        const int flags[] = {IMPLTYPEFLAG_FDEFAULT};
        CheckImplemented(info.get(), guids, flags, 1, "CompReg");
    }
    if (SUCCEEDED(lib->GetTypeInfoOfGuid(CLSID_YRDerUvi, info.put()))) {
        const GUID* guids[] = {&IID_IYRDerUvi, &DIID__IYRDerUviEvents};
        // The second entry marks the interface the control calls out on, which a client
        // implements, as the default source.
        const int flags[] = {IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE};
        CheckImplemented(info.get(), guids, flags, 2, "YRDerUvi");
    }
    if (SUCCEEDED(lib->GetTypeInfoOfGuid(IID_IYRDerUvi, info.put()))) {
        const MethodCase methods[] = {{L"GZipBase64", 3, 2}};
        CheckMethods(info.get(), methods, 1, "IYRDerUvi");
        // GetIDsOfNames takes non-const strings, so the name is put in a writable array.
        wchar_t method[] = L"GZipBase64";
        LPOLESTR names[] = {method};
        // Starts at 0, which differs from the expected 3, so a call that leaves it unwritten can't
        // pass.
        MEMBERID id = 0;
        hr = info->GetIDsOfNames(names, 1, &id);
        ok(hr == S_OK && id == 3, "GZipBase64: %#lx, DISPID %ld\n", hr, id);
    }
    if (SUCCEEDED(lib->GetTypeInfoOfGuid(IID_IComponentRegistrar, info.put()))) {
        const MethodCase methods[] = {
            {L"Attach", 1, 1},        {L"RegisterAll", 2, 0},       {L"UnregisterAll", 3, 0},
            {L"GetComponents", 4, 2}, {L"RegisterComponent", 5, 1}, {L"UnregisterComponent", 6, 1},
        };
        CheckMethods(info.get(), methods, 6, "IComponentRegistrar");

        // Its base is IDispatch from the imported OLE Automation library.
        HREFTYPE ref = 0;
        // The path runs from the dispatch description to the vtable one (index -1), on to its base
        // (index 0), and then to the library holding that base.
        ComPtr<ITypeInfo> iface, base;
        ComPtr<ITypeLib> baseLib;
        UINT index = 0;
        info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
        hr = info->GetRefTypeInfo(ref, iface.put());
        // Each step runs only if the one before succeeded, so hr keeps the first failure for the
        // check below. A reference handle has meaning only for the ITypeInfo that issued it, hence
        // the change from info to iface.
        if (SUCCEEDED(hr))
            hr = iface->GetRefTypeOfImplType(0, &ref);
        if (SUCCEEDED(hr))
            hr = iface->GetRefTypeInfo(ref, base.put());
        if (SUCCEEDED(hr))
            hr = base->GetContainingTypeLib(baseLib.put(), &index);
        ok(hr == S_OK, "base of IComponentRegistrar: %#lx\n", hr);
        // Stays null when the chain broke off early, which the check above has then reported.
        if (baseLib) {
            baseLib->GetLibAttr(&libAttr);
            ok(IsEqualGUID(libAttr->guid, kStdOleLib), "base from %s\n",
               GuidText(libAttr->guid).c_str());
            // libAttr is reused from the top of the function, but this one must be returned to
            // baseLib, not lib.
            baseLib->ReleaseTLibAttr(libAttr);
        }
    }
}

// A TEST body takes no arguments, so the path travels through this global, which RunWithPath fills
// before it starts the tests.
std::wstring g_dllPath;

TEST(ControlTypelib, TheModuleCarriesTheLibrary) {
    test_typelib(g_dllPath.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    return wine_test::RunWithPath(argc, argv, "usage: control_typelib_test <path of ZIDav.dll>",
                                  g_dllPath);
}
