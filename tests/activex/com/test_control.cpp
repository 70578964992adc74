// The COM shell of CYRDerUvi under Wine: interface map, in-process table,
// safety, site, connection point, aggregation and IDispatch.
// Argument: the path of the built ZIDav.tlb, registered for the IDispatch
// checks and unregistered again at the end.
#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "activex/com/com_ptr.h"
#include "core/core_alloc.h"
#include "tests/activex/com/fakes.h"
#include "activex/com/module_lock.h"
#include "activex/operations/outcome.h"
#include "tests/activex/com/wine_test.h"
#include "activex/com/yrderuvi.h"

using zidav::Bstr;
using zidav::ComPtr;

namespace {

// {A6EF9860-C720-11D0-9337-00A0C90DCAA9}; mingw's uuid library lacks it.
const IID kIID_IDispatchEx = {
    0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};

// Serves as expected output and as input: GZipBase64 of "abc" must give exactly this text, and
// UnGZipBase64 of it must give "abc" back. A change in how the core compresses or encodes shows up
// here even when round trips still work.
const wchar_t kAbcBase64[] = L"H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=";
// The same role for the byte operations. Its size of 23 is used through sizeof as an exact length,
// both as a buffer that just fits and, less one, as a buffer that is too small.
const unsigned char kAbcMember[23] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x0B, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0xC2,
                                      0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};

// The interfaces that the object answers, and some that it must not.
struct InterfaceCase {
    const IID* iid;
    const char* name;
    // True rows serve in test_interface_map both as an interface to ask from and as one to ask
    // for. False rows must be refused with E_NOINTERFACE. test_safety walks the same table, so a
    // new row is checked in both places.
    bool supported;
};
const InterfaceCase kInterfaces[] = {
    {&IID_IUnknown, "IUnknown", true},
    {&IID_IYRDerUvi, "IYRDerUvi", true},
    {&IID_IDispatch, "IDispatch", true},
    {&IID_ISupportErrorInfo, "ISupportErrorInfo", true},
    {&IID_IConnectionPointContainer, "IConnectionPointContainer", true},
    {&IID_IObjectWithSite, "IObjectWithSite", true},
    {&IID_IObjectSafety, "IObjectSafety", true},
    {&IID_IConnectionPoint, "IConnectionPoint", false},
    {&IID_IProvideClassInfo, "IProvideClassInfo", false},
    {&IID_IProvideClassInfo2, "IProvideClassInfo2", false},
    {&IID_IPersist, "IPersist", false},
    {&IID_IPersistStreamInit, "IPersistStreamInit", false},
    {&IID_IPersistPropertyBag, "IPersistPropertyBag", false},
    {&IID_IOleObject, "IOleObject", false},
    {&IID_IOleControl, "IOleControl", false},
    {&IID_IViewObject, "IViewObject", false},
    {&kIID_IDispatchEx, "IDispatchEx", false},
    {&IID_IMarshal, "IMarshal", false},
    {&IID_IClassFactory, "IClassFactory", false},
    {&IID_IComponentRegistrar, "IComponentRegistrar", false},
    {&DIID__IYRDerUviEvents, "_IYRDerUviEvents", false},
};

// The slots of the in-process operations, as a caller that only has the
// table would call them.
typedef HRESULT(STDMETHODCALLTYPE* DataSlot)(ISupportErrorInfo*, const unsigned char*, uint32_t,
                                             unsigned char*, uint32_t*);
// The object pointer is spelled out as the first parameter because a raw table call has no
// implicit this. The calling convention must match the method's, or the stack and arguments go
// wrong.
typedef HRESULT(STDMETHODCALLTYPE* TextSlot)(ISupportErrorInfo*, BSTR, BSTR*);
typedef HRESULT(STDMETHODCALLTYPE* ErrorInfoSlot)(ISupportErrorInfo*, REFIID);

// A COM object starts with a pointer to its method table, so two reads reach an entry. Indexes
// count from 0 and IUnknown takes 0 to 2, which makes 3 the first method of ISupportErrorInfo
// itself. No bounds are checked, and a caller must cast the result to the right slot type.
void* Slot(void* object, int index) {
    return (*static_cast<void***>(object))[index];
}

// Creates an instance without an outer object. The returned pointer holds its only reference,
// which lets the tests expect exact counts. A failure is reported but the function still returns,
// with an empty pointer.
ComPtr<IUnknown> CreatePlain() {
    ComPtr<IUnknown> unk;
    HRESULT hr = zidav::CYRDerUvi_CreateInstance(nullptr, IID_IUnknown, unk.put_void());
    ok(hr == S_OK && unk, "CYRDerUvi_CreateInstance: got %#lx\n", hr);
    return unk;
}

// T need not be the interface that riid names: Query<IUnknown> with another IID keeps that
// interface's own pointer, typed as the base that COM interfaces share. The tests use this to
// compare raw pointers and to walk a table of IIDs.
template <class T>
ComPtr<T> Query(IUnknown* unk, REFIID riid) {
    ComPtr<T> out;
    HRESULT hr = unk->QueryInterface(riid, out.put_void());
    ok(hr == S_OK && out, "QueryInterface: got %#lx\n", hr);
    return out;
}

// The length is compared first because wcscmp stops at the first NUL: a BSTR of "abc", a NUL and
// one more character has length 5 and would otherwise pass as "abc". A null BSTR does not match,
// not even an empty text.
bool SameText(BSTR s, const wchar_t* expected) {
    return s && SysStringLen(s) == wcslen(expected) && wcscmp(s, expected) == 0;
}

// The lock counts checked here are absolute, not differences, so they hold only if no earlier test
// left an instance or enumerator alive.
void test_create() {
    HRESULT hr = zidav::CYRDerUvi_CreateInstance(nullptr, IID_IUnknown, nullptr);
    ok(hr == E_POINTER, "null out: got %#lx\n", hr);

    FakeOuter outer;
    // A non-null marker, so that the check below can tell a cleared result from one that was not
    // written.
    void* p = reinterpret_cast<void*>(1);
    // Under COM's aggregation rule an outer object may ask only for IUnknown at creation, since it
    // needs the inner object's own unknown. Another IID must be refused before the outer object is
    // called at all, which the counters of FakeOuter confirm.
    hr = zidav::CYRDerUvi_CreateInstance(&outer, IID_IYRDerUvi, &p);
    ok(hr == CLASS_E_NOAGGREGATION, "outer with IYRDerUvi: got %#lx\n", hr);
    ok(p == nullptr, "out not cleared: %p\n", p);
    ok(outer.refs == 1 && outer.queries == 0, "outer touched: refs %lu, queries %d\n", outer.refs,
       outer.queries);

    // Refused: the instance is gone at once, its lock with it.
    p = reinterpret_cast<void*>(1);
    // IConnectionPoint belongs to the separate connection point object and not to the control's
    // map, so the instance gets made and then fails its first query.
    hr = zidav::CYRDerUvi_CreateInstance(nullptr, IID_IConnectionPoint, &p);
    ok(hr == E_NOINTERFACE, "IConnectionPoint: got %#lx\n", hr);
    ok(p == nullptr, "out not cleared: %p\n", p);
    ok(zidav::ModuleLockCount() == 0, "lock count after a refused create: %ld\n",
       zidav::ModuleLockCount());

    ComPtr<IYRDerUvi> dual;
    hr = zidav::CYRDerUvi_CreateInstance(nullptr, IID_IYRDerUvi, dual.put_void());
    ok(hr == S_OK && dual, "IYRDerUvi: got %#lx\n", hr);
    EXPECT_REF(dual.get(), 1);
    ok(zidav::ModuleLockCount() == 1, "lock count of one instance: %ld\n",
       zidav::ModuleLockCount());
    // One lock per live instance: the count goes 1, 2 and back to 0 as the two pointers are
    // released.
    ComPtr<IUnknown> second = CreatePlain();
    ok(zidav::ModuleLockCount() == 2, "lock count of two instances: %ld\n",
       zidav::ModuleLockCount());
    second.reset();
    dual.reset();
    ok(zidav::ModuleLockCount() == 0, "lock count after release: %ld\n", zidav::ModuleLockCount());
}

// Every interface asked from every interface the object answers: the same
// map everywhere, one identity, and each answer a reference of its own.
void test_interface_map() {
    ComPtr<IUnknown> unk = CreatePlain();
    // Held as IUnknown but obtained for IYRDerUvi, so the comparison is between the raw interface
    // pointers. IUnknown, IDispatch and the dual interface must share one address.
    ComPtr<IUnknown> dual = Query<IUnknown>(unk.get(), IID_IYRDerUvi);
    ok(unk.get() == dual.get(), "IUnknown %p is not the dual interface %p\n", unk.get(),
       dual.get());
    ComPtr<IUnknown> disp = Query<IUnknown>(unk.get(), IID_IDispatch);
    ok(disp.get() == dual.get(), "IDispatch %p is not the dual interface %p\n", disp.get(),
       dual.get());
    // These extra references have to go now, since the end of the test expects unk to hold the
    // only one.
    disp.reset();
    dual.reset();

    // Seven supported rows, each asked for all 21 rows, make 147 queries. A map that differs
    // between the object's interfaces fails with both names in the message.
    for (const InterfaceCase& from : kInterfaces) {
        if (!from.supported)
            continue;
        ComPtr<IUnknown> source = Query<IUnknown>(unk.get(), *from.iid);
        if (!source)
            continue;
        for (const InterfaceCase& want : kInterfaces) {
            // Starts non-null so that a refusal which forgets to clear the result is seen.
            void* p = reinterpret_cast<void*>(1);
            HRESULT hr = source->QueryInterface(*want.iid, &p);
            if (want.supported) {
                ok(hr == S_OK && p, "%s from %s: got %#lx\n", want.name, from.name, hr);
                if (SUCCEEDED(hr)) {
                    ComPtr<IUnknown> got;
                    // Takes over the reference that QueryInterface has just added, and releases it
                    // at the end of the block. The cast from void* is valid because each of these
                    // interfaces begins with IUnknown.
                    got.attach(static_cast<IUnknown*>(p));
                    // COM tells objects apart by their IUnknown pointer, so asking for IUnknown
                    // through each interface must give the very pointer that unk holds.
                    ComPtr<IUnknown> identity = Query<IUnknown>(got.get(), IID_IUnknown);
                    ok(identity.get() == unk.get(), "identity through %s: %p, not %p\n", want.name,
                       identity.get(), unk.get());
                }
            } else {
                ok(hr == E_NOINTERFACE, "%s from %s: got %#lx\n", want.name, from.name, hr);
                ok(p == nullptr, "%s from %s: out not cleared\n", want.name, from.name);
            }
        }
    }
    HRESULT hr = unk->QueryInterface(IID_IUnknown, nullptr);
    ok(hr == E_POINTER, "null out: got %#lx\n", hr);
    // After all those queries only unk's reference may be left; a single unbalanced AddRef or
    // Release in the map would show here.
    EXPECT_REF(unk.get(), 1);
}

// Only IYRDerUvi is declared to leave error objects. IDispatch gets S_FALSE although it shares its
// pointer with the dual interface, because the answer depends on the IID and not on the address.
void test_error_info() {
    ComPtr<IUnknown> unk = CreatePlain();
    ComPtr<ISupportErrorInfo> info = Query<ISupportErrorInfo>(unk.get(), IID_ISupportErrorInfo);
    const struct {
        const IID* iid;
        const char* name;
        HRESULT expected;
    } cases[] = {
        {&IID_IYRDerUvi, "IYRDerUvi", S_OK},
        {&IID_IDispatch, "IDispatch", S_FALSE},
        {&IID_IUnknown, "IUnknown", S_FALSE},
        {&IID_ISupportErrorInfo, "ISupportErrorInfo", S_FALSE},
        {&IID_IComponentRegistrar, "IComponentRegistrar", S_FALSE},
    };
    for (const auto& c : cases) {
        HRESULT hr = info->InterfaceSupportsErrorInfo(*c.iid);
        ok(hr == c.expected, "%s: got %#lx\n", c.name, hr);
        // The same question through the raw table, which pins the method's place directly after
        // the three of IUnknown.
        hr = reinterpret_cast<ErrorInfoSlot>(Slot(info.get(), 3))(info.get(), *c.iid);
        ok(hr == c.expected, "%s through slot 3: got %#lx\n", c.name, hr);
    }
}

// The three operations reached from the ISupportErrorInfo pointer, by the
// class declaration and by the raw slots 4 to 6.
void test_in_process(IUnknown* unk) {
    // The argument may be a plain instance or the inner unknown of an aggregated one;
    // test_aggregation runs the same checks. Everything starts from the ISupportErrorInfo pointer,
    // because the in-process slots follow that interface's own method in its table.
    ComPtr<ISupportErrorInfo> info = Query<ISupportErrorInfo>(unk, IID_ISupportErrorInfo);
    // The cast moves from the ISupportErrorInfo base to the whole object, so it is right only for
    // a pointer obtained for that interface. A pointer to another base would be adjusted by the
    // wrong offset.
    CYRDerUvi* object = static_cast<CYRDerUvi*>(info.get());
    const unsigned char abc[] = {'a', 'b', 'c'};

    unsigned char buffer[64];
    // A fill pattern, which shows below whether a refused call wrote into the buffer.
    std::memset(buffer, 0xCC, sizeof buffer);
    // The length is the buffer's capacity on entry and the member's size on return. Passing
    // exactly 23 checks that a buffer with nothing to spare is accepted, although the array itself
    // has 64 bytes.
    uint32_t length = sizeof kAbcMember;
    HRESULT hr = object->GZipData(abc, 3, buffer, &length);
    ok(hr == S_OK && length == sizeof kAbcMember, "GZipData: got %#lx, length %u\n", hr, length);
    ok(std::memcmp(buffer, kAbcMember, sizeof kAbcMember) == 0, "GZipData: wrong member\n");

    std::memset(buffer, 0xCC, sizeof buffer);
    // With a capacity of 22 the call must fail, report the needed 23 and copy nothing, not even
    // the part that would fit.
    length = sizeof kAbcMember - 1;
    hr = object->GZipData(abc, 3, buffer, &length);
    ok(hr == E_FAIL && length == sizeof kAbcMember, "one byte short: got %#lx, length %u\n", hr,
       length);
    ok(buffer[0] == 0xCC, "one byte short: copied anyway\n");

    // A null buffer with length 0 asks for the size. The caller learns 23 from the length although
    // the call answers E_FAIL, so the result code alone does not tell a probe from an error.
    length = 0;
    hr = object->GZipData(abc, 3, nullptr, &length);
    ok(hr == E_FAIL && length == sizeof kAbcMember, "size probe: got %#lx, length %u\n", hr,
       length);

    // An arbitrary marker: with no source there is no size to report, so the length must stay 77.
    length = 77;
    hr = object->GZipData(nullptr, 3, buffer, &length);
    ok(hr == E_FAIL && length == 77, "null source: got %#lx, length %u\n", hr, length);

    length = sizeof buffer;
    hr = object->UnGZipData(kAbcMember, sizeof kAbcMember, buffer, &length);
    ok(hr == S_OK && length == 3 && std::memcmp(buffer, "abc", 3) == 0,
       "UnGZipData: got %#lx, length %u\n", hr, length);
    length = sizeof buffer;
    // Bytes that are no gzip member count as a success with no output, unlike a missing source,
    // which fails.
    hr = object->UnGZipData(reinterpret_cast<const unsigned char*>("ABC"), 3, buffer, &length);
    ok(hr == S_OK && length == 0, "UnGZipData of no member: got %#lx, length %u\n", hr, length);

    Bstr text;
    Bstr encoded = zidav::MakeBstr(kAbcBase64);
    hr = object->UnGZipBase64(encoded.get(), text.put());
    ok(hr == S_OK && SameText(text.get(), L"abc"), "UnGZipBase64: got %#lx, %s\n", hr,
       wine_test::Narrow(text.get()).c_str());
    Bstr notMember = zidav::MakeBstr(L"QUJD");
    hr = object->UnGZipBase64(notMember.get(), text.put());
    // The pointer is checked on its own because SysStringLen of a null BSTR is 0 too. A caller
    // gets a real empty string here, not null.
    ok(hr == S_OK && text.get() && SysStringLen(text.get()) == 0,
       "UnGZipBase64 of no member: got %#lx, %p\n", hr, static_cast<void*>(text.get()));
    Bstr pad = zidav::MakeBstr(L"=");
    // A made-up pointer that is only compared. It is kept in a plain BSTR and not in a Bstr, whose
    // release of it would be fatal. On failure these methods leave the result as it was, where
    // QueryInterface sets it to null.
    BSTR untouched = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x1234));
    BSTR out = untouched;
    hr = object->UnGZipBase64(pad.get(), &out);
    ok(hr == E_FAIL && out == untouched, "UnGZipBase64 of \"=\": got %#lx\n", hr);
    hr = object->UnGZipBase64(nullptr, &out);
    ok(hr == E_FAIL && out == untouched, "UnGZipBase64 of null: got %#lx\n", hr);
    // The input is valid here, so E_POINTER can come only from the missing result pointer.
    hr = object->UnGZipBase64(encoded.get(), nullptr);
    ok(hr == E_POINTER, "UnGZipBase64 with a null result: got %#lx\n", hr);

    // The same three by slot number, as a table-only caller sees them.
    length = 0;
    // The first argument must be the pointer whose table was read, since the method finds its
    // object from it. The expected answers match the calls by name above, so moving a slot in the
    // class breaks these checks.
    hr = reinterpret_cast<DataSlot>(Slot(info.get(), 4))(info.get(), abc, 3, nullptr, &length);
    ok(hr == E_FAIL && length == sizeof kAbcMember, "slot 4 size probe: got %#lx, length %u\n", hr,
       length);
    length = sizeof buffer;
    hr = reinterpret_cast<DataSlot>(Slot(info.get(), 5))(info.get(), kAbcMember, sizeof kAbcMember,
                                                         buffer, &length);
    ok(hr == S_OK && length == 3 && std::memcmp(buffer, "abc", 3) == 0,
       "slot 5 UnGZipData: got %#lx, length %u\n", hr, length);
    hr = reinterpret_cast<TextSlot>(Slot(info.get(), 6))(info.get(), encoded.get(), text.put());
    ok(hr == S_OK && SameText(text.get(), L"abc"), "slot 6 UnGZipBase64: got %#lx, %s\n", hr,
       wine_test::Narrow(text.get()).c_str());

    // The scripting method through the dual interface's table.
    ComPtr<IYRDerUvi> dual = Query<IYRDerUvi>(unk, IID_IYRDerUvi);
    // Input for the dual interface, whose GZipBase64 must give exactly kAbcBase64.
    Bstr abcText = zidav::MakeBstr(L"abc");
    hr = dual->GZipBase64(abcText.get(), text.put());
    ok(hr == S_OK && SameText(text.get(), kAbcBase64), "GZipBase64: got %#lx, %s\n", hr,
       wine_test::Narrow(text.get()).c_str());
    out = untouched;
    hr = dual->GZipBase64(nullptr, &out);
    ok(hr == E_FAIL && out == untouched, "GZipBase64 of null: got %#lx\n", hr);
    Bstr empty = zidav::MakeBstr(L"");
    // An empty text is refused just like a null one and does not become the encoding of nothing.
    hr = dual->GZipBase64(empty.get(), &out);
    ok(hr == E_FAIL && out == untouched, "GZipBase64 of empty: got %#lx\n", hr);
    hr = dual->GZipBase64(abcText.get(), nullptr);
    ok(hr == E_POINTER, "GZipBase64 with a null result: got %#lx\n", hr);
}

// Expected texts come from the same Describe function that is named by cause, so rewording a
// description needs no change in the tests; choosing the wrong cause still fails.
const wchar_t* Description(zidav::Cause cause) {
    return reinterpret_cast<const wchar_t*>(zidav::Describe(cause));
}

// Leaves an error object of another component on the thread, as a stale one.
void LeaveStaleErrorObject() {
    // Sets no GUID. If a call leaves this object in place, TakeErrorObject reads
    // "other|Stale.Component|a stale description", which matches neither "none" nor an expected
    // text.
    ComPtr<ICreateErrorInfo> created;
    CreateErrorInfo(created.put());
    created->SetSource(const_cast<LPOLESTR>(L"Stale.Component"));
    created->SetDescription(const_cast<LPOLESTR>(L"a stale description"));
    ComPtr<IErrorInfo> info;
    created->QueryInterface(IID_IErrorInfo, info.put_void());
    // The thread takes its own reference, so the object outlives the local pointers.
    SetErrorInfo(0, info.get());
}

// The thread's error object as "guid|source|description", taken from the
// thread; "none" when there is none.
std::string TakeErrorObject() {
    ComPtr<IErrorInfo> info;
    // GetErrorInfo removes the object from the thread as it hands it over, so a second call in a
    // row gives "none". It answers S_FALSE when nothing is set.
    if (GetErrorInfo(0, info.put()) != S_OK || !info)
        return "none";
    GUID guid = GUID_NULL;
    Bstr source, description;
    info->GetGUID(&guid);
    info->GetSource(source.put());
    info->GetDescription(description.put());
    return std::string(IsEqualGUID(guid, IID_IYRDerUvi) ? "IYRDerUvi" : "other") + "|" +
           wine_test::Narrow(source.get()) + "|" + wine_test::Narrow(description.get());
}

// Builds the text in the format of TakeErrorObject, with the interface's GUID and the control's
// source name. The two functions must change together, as their results are compared as strings.
std::string Expected(zidav::Cause cause) {
    return "IYRDerUvi|YRDerUvi.1|" + wine_test::Narrow(Description(cause));
}

// Fails every storage request of the core for a scope.
class NoCoreStorage {
public:
    // Swaps in an allocator that gives null for every request and keeps the one it replaces. The
    // lambda captures nothing, which lets it convert to a plain function pointer.
    NoCoreStorage()
        : previous(zidav::SetCoreMalloc([](std::size_t) -> void* { return nullptr; })) {}
    // Putting the old allocator back in the destructor covers every way out of the scope. Without
    // it each later test would run out of memory.
    ~NoCoreStorage() { zidav::SetCoreMalloc(previous); }
    // A copy would restore the allocator at the end of its own scope, while the first object still
    // counts on the failing one.
    NoCoreStorage(const NoCoreStorage&) = delete;
    NoCoreStorage& operator=(const NoCoreStorage&) = delete;

private:
    zidav::CoreMallocFn previous;
};

// Every failing call leaves the control's own error object, with the cause's
// description, in place of a stale one; every success leaves none.
void test_error_objects() {
    ComPtr<IUnknown> unk = CreatePlain();
    ComPtr<ISupportErrorInfo> info = Query<ISupportErrorInfo>(unk.get(), IID_ISupportErrorInfo);
    // Valid because info was obtained for ISupportErrorInfo, the base that this cast starts from.
    CYRDerUvi* object = static_cast<CYRDerUvi*>(info.get());
    ComPtr<IYRDerUvi> dual = Query<IYRDerUvi>(unk.get(), IID_IYRDerUvi);
    const unsigned char abc[] = {'a', 'b', 'c'};
    // Shared by the calls in the table, which capture it by reference and run later, in the loop.
    unsigned char buffer[64];
    using zidav::Cause;

    // Each row holds a call, its result code and the cause whose description must be found on the
    // thread. The calls run one by one in the loop below and not while the table is built, so each
    // sees the stale object set just before it.
    const struct {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT hr;
        Cause cause;  // kNone: a success, which leaves no error object
    } cases[] = {
        {"GZipBase64 of an empty text",
         [&] {
             Bstr empty = zidav::MakeBstr(L""), out;
             return dual->GZipBase64(empty.get(), out.put());
         },
         E_FAIL, Cause::kEmptyText},
        {"GZipBase64 of a null text",
         [&] {
             Bstr out;
             return dual->GZipBase64(nullptr, out.put());
         },
         E_FAIL, Cause::kEmptyText},
        {"GZipBase64 with no place for the result",
         [&] {
             Bstr text = zidav::MakeBstr(L"abc");
             return dual->GZipBase64(text.get(), nullptr);
         },
         E_POINTER, Cause::kNullResult},
        {"GZipBase64 without storage",
         [&] {
             // Declared first, so it is already in force when the text is made and is undone last.
             // The expected E_OUTOFMEMORY therefore relies on MakeBstr not using the core's
             // storage: a null text would give E_FAIL.
             NoCoreStorage none;
             Bstr text = zidav::MakeBstr(L"abc"), out;
             return dual->GZipBase64(text.get(), out.put());
         },
         E_OUTOFMEMORY, Cause::kOutOfMemory},
        {"GZipBase64 of abc",
         [&] {
             Bstr text = zidav::MakeBstr(L"abc"), out;
             return dual->GZipBase64(text.get(), out.put());
         },
         S_OK, Cause::kNone},
        {"UnGZipBase64 of a lone pad",
         [&] {
             Bstr text = zidav::MakeBstr(L"="), out;
             return object->UnGZipBase64(text.get(), out.put());
         },
         E_FAIL, Cause::kNotBase64},
        {"UnGZipBase64 without storage",
         [&] {
             NoCoreStorage none;
             Bstr text = zidav::MakeBstr(kAbcBase64), out;
             return object->UnGZipBase64(text.get(), out.put());
         },
         E_OUTOFMEMORY, Cause::kOutOfMemory},
        {"UnGZipBase64 of no gzip member",
         [&] {
             // Base64 that can be read but holds no member is a success, so the stale error object
             // must be gone rather than replaced.
             Bstr text = zidav::MakeBstr(L"QUJD"), out;
             return object->UnGZipBase64(text.get(), out.put());
         },
         S_OK, Cause::kNone},
        {"GZipData of no source",
         [&] {
             // The buffer and length are good, so the missing source is the only cause left to
             // report.
             uint32_t length = sizeof buffer;
             return object->GZipData(nullptr, 0, buffer, &length);
         },
         E_FAIL, Cause::kEmptySource},
        {"GZipData into too small a buffer",
         [&] {
             // The member for "abc" needs 23 bytes, so a capacity of 4 is far too small although
             // buffer itself has room for 64.
             uint32_t length = 4;
             return object->GZipData(abc, 3, buffer, &length);
         },
         E_FAIL, Cause::kDestinationTooSmall},
        {"GZipData without a length", [&] { return object->GZipData(abc, 3, buffer, nullptr); },
         E_POINTER, Cause::kNullResult},
        {"UnGZipData without storage",
         [&] {
             NoCoreStorage none;
             uint32_t length = sizeof buffer;
             return object->UnGZipData(kAbcMember, sizeof kAbcMember, buffer, &length);
         },
         E_OUTOFMEMORY, Cause::kOutOfMemory},
        {"UnGZipData of the abc member",
         [&] {
             uint32_t length = sizeof buffer;
             return object->UnGZipData(kAbcMember, sizeof kAbcMember, buffer, &length);
         },
         S_OK, Cause::kNone},
    };
    for (const auto& c : cases) {
        // Set again for each row, because TakeErrorObject empties the thread. A failure that sets
        // nothing and a success that clears nothing would both pass if the thread started out
        // empty.
        LeaveStaleErrorObject();
        const HRESULT hr = c.call();
        ok(hr == c.hr, "%s: got %#lx\n", c.what, hr);
        const std::string seen = TakeErrorObject();
        const std::string expected = c.cause == Cause::kNone ? "none" : Expected(c.cause);
        ok(seen == expected, "%s: error object %s, expected %s\n", c.what, seen.c_str(),
           expected.c_str());
    }
}

// Declared here because test_dispatch_error_objects calls it, while its definition stands further
// down, next to test_dispatch.
HRESULT CallGZipBase64(IDispatch* disp, const wchar_t* text, VARIANT* result);

// Through the type library's Invoke, as a script host calls: with a stale
// error object of another component on the thread, a failing call's EXCEPINFO
// carries the control's description and source.
void test_dispatch_error_objects(IDispatch* disp) {
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = SysAllocString(L"");
    // One argument and no named ones: the order is arguments, names of named arguments, count of
    // arguments, count of named ones.
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    EXCEPINFO excep = {};
    UINT argErr = 0;
    VARIANT result;
    VariantInit(&result);
    LeaveStaleErrorObject();
    // 3 is the DISPID of GZipBase64; test_dispatch checks that GetIDsOfNames gives the same
    // number. The call works only while the type library is registered.
    HRESULT hr = disp->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                              &excep, &argErr);
    // The type library's Invoke does not return the method's own failure. It answers
    // DISP_E_EXCEPTION and puts the E_FAIL into scode, with the texts of the thread's error object
    // beside it.
    ok(hr == DISP_E_EXCEPTION, "Invoke of an empty text: %#lx\n", hr);
    ok(excep.scode == E_FAIL, "EXCEPINFO scode %#lx\n", static_cast<unsigned long>(excep.scode));
    const std::wstring description = excep.bstrDescription ? excep.bstrDescription : L"(null)";
    ok(description == Description(zidav::Cause::kEmptyText), "EXCEPINFO description: %s\n",
       wine_test::Narrow(description.c_str()).c_str());
    ok(excep.bstrSource && std::wstring(excep.bstrSource) == L"YRDerUvi.1",
       "EXCEPINFO source: %s\n", wine_test::Narrow(excep.bstrSource).c_str());
    // The caller of Invoke owns the strings in EXCEPINFO. SysFreeString accepts null, so fields
    // that were not filled need no test.
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    // Must come before result is used again: CallGZipBase64 initialises it without freeing what it
    // holds.
    VariantClear(&result);
    VariantClear(&arg);
    // Called for its effect alone: it empties the thread of any error object that Invoke left.
    TakeErrorObject();

    // A success through Invoke leaves no error object behind.
    LeaveStaleErrorObject();
    hr = CallGZipBase64(disp, L"abc", &result);
    ok(hr == S_OK, "Invoke of abc: %#lx\n", hr);
    VariantClear(&result);
    const std::string seen = TakeErrorObject();
    ok(seen == "none", "after a successful Invoke: %s\n", seen.c_str());
}

// GZipBase64 writes its text into the BSTR it returns: a BSTR exactly as
// long as the text, NUL-terminated, all base64, which UnGZipBase64 reads
// back. Lengths cover the three pad cases, and a large random text (ASCII
// and Latin-1, which code page 1252 keeps) gives a large BSTR.
void test_gzip_base64_result() {
    ComPtr<IUnknown> unk = CreatePlain();
    ComPtr<IYRDerUvi> dual = Query<IYRDerUvi>(unk.get(), IID_IYRDerUvi);
    ComPtr<ISupportErrorInfo> info = Query<ISupportErrorInfo>(unk.get(), IID_ISupportErrorInfo);
    // The reverse operation is not in the dual interface, so it is reached through slot 6 of the
    // ISupportErrorInfo table.
    auto unGZipBase64 = reinterpret_cast<TextSlot>(Slot(info.get(), 6));
    // A fixed start value gives the same text on each run, so a failure can be repeated.
    unsigned seed = 1;
    std::wstring random(1 << 20, L'x');
    for (wchar_t& c : random) {
        // Unsigned arithmetic wraps, which this generator needs. The first step gives 1103527590;
        // its upper half is 16838, and 16838 % 95 is 23. Bit 8 is 0, so the first character is
        // 0x20 + 23 = 0x37, the digit 7.
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 16) % 0x5F;
        // With pick from 0 to 94 the characters run from 0x20 to 0x7E or from 0xA0 to 0xFE. That
        // leaves out NUL, which would cut short the wcscmp in SameText, and 0x80 to 0x9F, where
        // code page 1252 differs from Latin-1.
        c = static_cast<wchar_t>((seed >> 8) & 1 ? 0xA0 + pick : 0x20 + pick);
    }
    const std::wstring texts[] = {L"a", L"ab", L"abcd", L"abcde", std::wstring(5000, L'z'), random};
    for (const std::wstring& t : texts) {
        Bstr in(SysAllocStringLen(t.data(), static_cast<UINT>(t.size())));
        Bstr encoded;
        HRESULT hr = dual->GZipBase64(in.get(), encoded.put());
        // A failed call can leave encoded empty; length 0 then makes the check below fail without
        // reading through a null pointer.
        const UINT length = encoded ? SysStringLen(encoded.get()) : 0;
        // Base64 writes four characters for each group of up to three bytes, so the length must
        // divide by 4. The 23 bytes for "abc" make 8 groups and 32 characters. SysStringLen leaves
        // out the terminator, so the index length is where the NUL must stand.
        bool base64 = length != 0 && length % 4 == 0 && encoded.get()[length] == 0;
        // Stops at the first character that is not allowed; base64 then stays false and the check
        // after the loop reports the text's length.
        for (UINT i = 0; base64 && i < length; ++i) {
            const wchar_t c = encoded.get()[i];
            base64 = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
                     (c >= L'0' && c <= L'9') || c == L'+' || c == L'/' ||
                     (c == L'=' && i + 3 >= length);
        }
        ok(hr == S_OK && base64, "GZipBase64 of %u characters: got %#lx, length %u\n",
           static_cast<unsigned>(t.size()), hr, length);
        Bstr back;
        hr = unGZipBase64(info.get(), encoded.get(), back.put());
        // SameText compares lengths as well, so a result that is cut off or has something after it
        // fails even if it starts correctly.
        ok(hr == S_OK && SameText(back.get(), t.c_str()), "round trip of %u characters: %#lx\n",
           static_cast<unsigned>(t.size()), hr);
    }
}

void test_in_process_plain() {
    ComPtr<IUnknown> unk = CreatePlain();
    test_in_process(unk.get());
    // The calls in test_in_process take extra interface pointers; each must have been given back
    // by now.
    EXPECT_REF(unk.get(), 1);
}

void test_safety() {
    ComPtr<IUnknown> unk = CreatePlain();
    ComPtr<IObjectSafety> safety = Query<IObjectSafety>(unk.get(), IID_IObjectSafety);
    // The two bits are 1 and 2, so both is 3, the full set that the object supports.
    const DWORD both = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

    // Reports (supported, enabled) for every interface in the map.
    auto expectAll = [&](DWORD enabled, int line) {
        for (const InterfaceCase& c : kInterfaces) {
            // Markers for the refused IIDs, where both results must be set to 0 and not left
            // alone.
            DWORD supported = 0xdead, current = 0xdead;
            HRESULT hr = safety->GetInterfaceSafetyOptions(*c.iid, &supported, &current);
            if (c.supported) {
                ok(hr == S_OK && supported == both && current == enabled,
                   "line %d, %s: got %#lx, %#lx, %#lx\n", line, c.name, hr, supported, current);
            } else {
                ok(hr == E_NOINTERFACE && supported == 0 && current == 0,
                   "line %d, %s: got %#lx, %#lx, %#lx\n", line, c.name, hr, supported, current);
            }
        }
    };
    // A new object starts with nothing enabled, though it reports both options as supported.
    expectAll(0, __LINE__);

    HRESULT hr = safety->SetInterfaceSafetyOptions(IID_IDispatch, both, both);
    ok(hr == S_OK, "mask 3, options 3: got %#lx\n", hr);
    expectAll(both, __LINE__);

    // Bit 4 is not supported, and a mask that contains it is refused whole. Mask 5 also names the
    // supported bit 1 with option 0; if that part were applied, 3 would drop to 2, and the next
    // expectAll would show it.
    hr = safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4);
    ok(hr == E_FAIL, "mask 4: got %#lx\n", hr);
    hr = safety->SetInterfaceSafetyOptions(IID_IDispatch, 5, 0);
    ok(hr == E_FAIL, "mask 5: got %#lx\n", hr);
    expectAll(both, __LINE__);

    // The IID is checked before anything changes: mask 3 with options 0 would otherwise have
    // turned everything off.
    hr = safety->SetInterfaceSafetyOptions(IID_IConnectionPoint, both, 0);
    ok(hr == E_NOINTERFACE, "unanswered IID: got %#lx\n", hr);
    expectAll(both, __LINE__);

    // Only the masked bits change, whichever IID names the object.
    hr = safety->SetInterfaceSafetyOptions(IID_IObjectWithSite, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                           INTERFACESAFE_FOR_UNTRUSTED_DATA);
    ok(hr == S_OK, "mask 1, options 2: got %#lx\n", hr);
    expectAll(INTERFACESAFE_FOR_UNTRUSTED_DATA, __LINE__);

    // A set merges into what is enabled: bits outside its mask survive it,
    // whether the set turns its own bit on or off.
    hr = safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                           INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    ok(hr == S_OK, "mask 1, options 1: got %#lx\n", hr);
    expectAll(both, __LINE__);
    // (3 & ~2) | 0 = 1: turning bit 2 off keeps bit 1.
    hr = safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_DATA, 0);
    ok(hr == S_OK, "mask 2, options 0: got %#lx\n", hr);
    expectAll(INTERFACESAFE_FOR_UNTRUSTED_CALLER, __LINE__);

    DWORD value = 0;
    // Both results are required, so each is left out in turn.
    hr = safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &value);
    ok(hr == E_POINTER, "null supported: got %#lx\n", hr);
    hr = safety->GetInterfaceSafetyOptions(IID_IDispatch, &value, nullptr);
    ok(hr == E_POINTER, "null enabled: got %#lx\n", hr);
    safety.reset();
    EXPECT_REF(unk.get(), 1);
}

void test_site() {
    ComPtr<IUnknown> unk = CreatePlain();
    ComPtr<IObjectWithSite> holder = Query<IObjectWithSite>(unk.get(), IID_IObjectWithSite);
    // These live on the stack and their Release only counts down, so the test can still read the
    // counters after the control has let go of them.
    FakeSite first, second;

    void* p = reinterpret_cast<void*>(1);
    // Without a site the answer is E_FAIL, not E_NOINTERFACE, and the result is cleared all the
    // same.
    HRESULT hr = holder->GetSite(IID_IUnknown, &p);
    ok(hr == E_FAIL && p == nullptr, "no site: got %#lx, %p\n", hr, p);
    hr = holder->GetSite(IID_IUnknown, nullptr);
    ok(hr == E_POINTER, "null out: got %#lx\n", hr);

    hr = holder->SetSite(&first);
    ok(hr == S_OK, "SetSite: got %#lx\n", hr);
    // The test's own reference plus the control's make 2. No query is allowed at this point: the
    // control keeps the pointer as it was given.
    ok(first.refs == 2 && first.queries == 0, "site held: refs %lu, queries %d\n", first.refs,
       first.queries);

    // GetSite passes the request on to the site's QueryInterface, which adds the third reference
    // and is the first counted query.
    hr = holder->GetSite(IID_IUnknown, &p);
    ok(hr == S_OK && p == &first, "GetSite: got %#lx, %p\n", hr, p);
    ok(first.refs == 3 && first.queries == 1, "GetSite: refs %lu, queries %d\n", first.refs,
       first.queries);
    // Gives back the reference that GetSite handed out; otherwise the later counts of 1 could not
    // be reached.
    if (SUCCEEDED(hr))
        static_cast<IUnknown*>(p)->Release();
    // Here the site itself refuses, and its answer comes back unchanged. This is the second and
    // last query that first receives.
    hr = holder->GetSite(IID_IOleClientSite, &p);
    ok(hr == E_NOINTERFACE && p == nullptr, "GetSite for what the site lacks: got %#lx\n", hr);

    hr = holder->SetSite(&second);
    ok(hr == S_OK, "replace: got %#lx\n", hr);
    // Setting a new site must release the old one: first drops to the test's own reference and
    // second rises to 2.
    ok(first.refs == 1 && second.refs == 2, "replace: refs %lu and %lu\n", first.refs, second.refs);

    hr = holder->SetSite(nullptr);
    ok(hr == S_OK, "clear: got %#lx\n", hr);
    ok(second.refs == 1, "clear: refs %lu\n", second.refs);
    hr = holder->GetSite(IID_IUnknown, &p);
    ok(hr == E_FAIL && p == nullptr, "cleared: got %#lx\n", hr);

    // The object gives its site back when it goes.
    holder->SetSite(&first);
    // Both pointers have to go before the object is destroyed, because holder keeps it alive as
    // well.
    holder.reset();
    unk.reset();
    ok(first.refs == 1, "site after the object went: refs %lu\n", first.refs);
    // The two queries come from the two GetSite calls made while first was set. Setting,
    // replacing, clearing and destroying added none.
    ok(second.queries == 0 && first.queries == 2, "site calls: %d, %d\n", first.queries,
       second.queries);
}

// All connections of a point: the cookies and sinks an enumerator yields.
std::string Connections(IEnumConnections* e) {
    // Builds one "cookie:address " entry per connection, in the order given. It makes a single
    // request for up to four, enough for these tests, and leaves the enumerator past what it read,
    // so reading again needs a Reset first.
    std::string out;
    CONNECTDATA data[4];
    ULONG fetched = 0;
    HRESULT hr = e->Next(4, data, &fetched);
    // Next answers S_OK only when it fills the whole request; two connections out of four asked
    // for give S_FALSE and a count of 2.
    ok(hr == (fetched == 4 ? S_OK : S_FALSE), "Next: got %#lx for %lu\n", hr, fetched);
    for (ULONG i = 0; i < fetched; ++i) {
        out += std::to_string(data[i].dwCookie) + ":" +
               std::to_string(reinterpret_cast<uintptr_t>(data[i].pUnk)) + " ";
        // Each returned sink carries a reference for the caller. Keeping it would spoil the sink
        // counts that are checked afterwards.
        data[i].pUnk->Release();
    }
    return out;
}

// Must match the format of Connections down to the closing space, so that entries can be joined
// for a list of several sinks.
std::string Entry(DWORD cookie, IUnknown* sink) {
    return std::to_string(cookie) + ":" + std::to_string(reinterpret_cast<uintptr_t>(sink)) + " ";
}

void test_connection_point() {
    ComPtr<IUnknown> unk = CreatePlain();
    ComPtr<IConnectionPointContainer> container =
        Query<IConnectionPointContainer>(unk.get(), IID_IConnectionPointContainer);

    ComPtr<IConnectionPoint> point;
    HRESULT hr = container->FindConnectionPoint(IID_IPropertyNotifySink, point.put());
    ok(hr == CONNECT_E_NOCONNECTION && !point, "other IID: got %#lx\n", hr);
    // The object implements IYRDerUvi itself, but a connection point exists only for the interface
    // it would call on its sinks.
    hr = container->FindConnectionPoint(IID_IYRDerUvi, point.put());
    ok(hr == CONNECT_E_NOCONNECTION && !point, "IYRDerUvi: got %#lx\n", hr);
    hr = container->FindConnectionPoint(DIID__IYRDerUviEvents, point.put());
    ok(hr == S_OK && point, "events: got %#lx\n", hr);
    if (!point)
        return;
    // The point has no lifetime of its own: a reference to it counts on the object, so holding the
    // point alone keeps the object alive.
    EXPECT_REF(unk.get(), 3);  // unk, container, point

    IID iid = IID_NULL;
    hr = point->GetConnectionInterface(&iid);
    ok(hr == S_OK && IsEqualIID(iid, DIID__IYRDerUviEvents), "GetConnectionInterface: %#lx\n", hr);
    ComPtr<IConnectionPointContainer> back;
    hr = point->GetConnectionPointContainer(back.put());
    ok(hr == S_OK && back.get() == container.get(), "GetConnectionPointContainer: %#lx\n", hr);
    back.reset();
    ComPtr<IUnknown> asked;
    hr = point->QueryInterface(IID_IConnectionPoint, asked.put_void());
    ok(hr == S_OK && asked.get() == point.get(), "point as IConnectionPoint: %#lx\n", hr);
    // The point answers a map of its own. The way back to the container is
    // GetConnectionPointContainer and not a query.
    hr = point->QueryInterface(IID_IConnectionPointContainer, asked.put_void());
    ok(hr == E_NOINTERFACE, "point as container: %#lx\n", hr);
    asked.reset();

    FakeSink without(false), a(true), b(true), c(true);
    DWORD cookie = 0xdead;
    // Advise must ask the sink for the event interface. This sink refuses, so its cookie is
    // cleared from the 0xdead marker to 0 and no reference may stay behind.
    hr = point->Advise(&without, &cookie);
    ok(hr == CONNECT_E_CANNOTCONNECT && cookie == 0, "sink without events: %#lx, cookie %lu\n", hr,
       cookie);
    ok(without.refs == 1, "refused sink kept: refs %lu\n", without.refs);
    hr = point->Advise(nullptr, &cookie);
    ok(hr == E_POINTER, "null sink: %#lx\n", hr);

    DWORD cookieA = 0, cookieB = 0;
    hr = point->Advise(&a, &cookieA);
    // Cookies start at 1, which leaves 0 free to mean no connection.
    ok(hr == S_OK && cookieA == 1, "first sink: %#lx, cookie %lu\n", hr, cookieA);
    hr = point->Advise(&b, &cookieB);
    ok(hr == S_OK && cookieB == 2, "second sink: %#lx, cookie %lu\n", hr, cookieB);
    ok(a.refs == 2 && b.refs == 2, "sinks held: refs %lu, %lu\n", a.refs, b.refs);

    ComPtr<IEnumConnections> before;
    hr = point->EnumConnections(before.put());
    ok(hr == S_OK && before, "EnumConnections: %#lx\n", hr);
    // One lock for the object and one for the enumerator, so the module stays loaded while either
    // is in use.
    ok(zidav::ModuleLockCount() == 2, "lock count with an enumerator: %ld\n",
       zidav::ModuleLockCount());
    std::string both = Entry(1, &a) + Entry(2, &b);
    ok(Connections(before.get()) == both, "snapshot differs\n");

    hr = point->Unadvise(cookieA);
    ok(hr == S_OK, "Unadvise: %#lx\n", hr);
    // Before this Unadvise, a had three references: the test's, the point's and the snapshot's.
    // Only the point's is gone.
    ok(a.refs == 2, "snapshot holds its sink: refs %lu\n", a.refs);
    hr = point->Unadvise(cookieA);
    ok(hr == CONNECT_E_NOCONNECTION, "Unadvise twice: %#lx\n", hr);
    // Values that name no connection: 0, the number after the last cookie given out, and the
    // largest possible one. Each must be refused without reaching outside the stored sinks.
    for (DWORD unused : {0ul, 3ul, 0xfffffffful}) {
        hr = point->Unadvise(unused);
        ok(hr == CONNECT_E_NOCONNECTION, "Unadvise(%lu): %#lx\n", unused, hr);
    }

    // The earlier snapshot is unchanged; a new one sees the change.
    before->Reset();
    ok(Connections(before.get()) == both, "snapshot changed after Unadvise\n");
    ComPtr<IEnumConnections> clone;
    // The enumerator has just been read to its end, and the clone must start from there. Its Next
    // therefore gives nothing, so data holds no reference to release.
    hr = before->Clone(clone.put());
    ok(hr == S_OK && clone, "Clone: %#lx\n", hr);
    CONNECTDATA data;
    hr = clone->Next(1, &data, nullptr);
    ok(hr == S_FALSE, "clone keeps the position: %#lx\n", hr);
    // The clone holds the sinks too, so both enumerators must go before a can drop to 1.
    clone.reset();
    before.reset();
    ok(a.refs == 1 && b.refs == 2, "snapshot released: refs %lu, %lu\n", a.refs, b.refs);
    ok(zidav::ModuleLockCount() == 1, "lock count after the enumerators: %ld\n",
       zidav::ModuleLockCount());

    ComPtr<IEnumConnections> after;
    point->EnumConnections(after.put());
    ok(Connections(after.get()) == Entry(2, &b), "after Unadvise\n");
    after.reset();

    DWORD cookieC = 0;
    hr = point->Advise(&c, &cookieC);
    // A freed cookie is given out again, so a client that keeps a cookie after Unadvise may later
    // name someone else's sink with it.
    ok(hr == S_OK && cookieC == 1, "freed slot taken again: %#lx, cookie %lu\n", hr, cookieC);

    // The container's enumerator: one point, and it keeps the object alive.
    ComPtr<IEnumConnectionPoints> points;
    hr = container->EnumConnectionPoints(points.put());
    ok(hr == S_OK && points, "EnumConnectionPoints: %#lx\n", hr);
    ok(zidav::ModuleLockCount() == 2, "lock count with a point enumerator: %ld\n",
       zidav::ModuleLockCount());
    IConnectionPoint* got[2] = {nullptr, nullptr};
    ULONG fetched = 0;
    hr = points->Next(2, got, &fetched);
    // Two were asked for and one exists, hence S_FALSE with a count of 1 and a valid first entry.
    ok(hr == S_FALSE && fetched == 1 && got[0] == point.get(), "Next: %#lx, %lu, %p\n", hr, fetched,
       static_cast<void*>(got[0]));
    if (fetched)
        got[0]->Release();
    // The count may be left out when a single item is asked for, as the result code says whether
    // it came. For two it may not, as the next call checks.
    hr = points->Next(1, got, nullptr);
    ok(hr == S_FALSE, "Next past the end: %#lx\n", hr);
    hr = points->Next(2, got, nullptr);
    ok(hr == E_POINTER, "Next of 2 without a count: %#lx\n", hr);
    hr = points->Reset();
    ok(hr == S_OK, "Reset: %#lx\n", hr);
    // After Reset there is one point to pass over, so the first Skip succeeds and the second finds
    // nothing left.
    hr = points->Skip(1);
    ok(hr == S_OK, "Skip(1): %#lx\n", hr);
    hr = points->Skip(1);
    ok(hr == S_FALSE, "Skip past the end: %#lx\n", hr);

    // With these gone, the point enumerator is the only thing that still holds the object. The
    // count stays at 2, for the object and the enumerator, and the sinks stay connected.
    container.reset();
    point.reset();
    unk.reset();
    ok(zidav::ModuleLockCount() == 2, "object kept by the point enumerator: %ld\n",
       zidav::ModuleLockCount());
    ok(b.refs == 2 && c.refs == 2, "sinks while kept: %lu, %lu\n", b.refs, c.refs);
    // The last reference: the enumerator goes, then the object, which releases the sinks that were
    // never unadvised.
    points.reset();
    ok(zidav::ModuleLockCount() == 0, "lock count at the end: %ld\n", zidav::ModuleLockCount());
    ok(b.refs == 1 && c.refs == 1 && a.refs == 1, "sinks after the object went: %lu, %lu, %lu\n",
       a.refs, b.refs, c.refs);
}

void test_aggregation() {
    FakeOuter outer;
    ComPtr<IUnknown> inner;
    HRESULT hr = zidav::CYRDerUvi_CreateInstance(&outer, IID_IUnknown, inner.put_void());
    ok(hr == S_OK && inner, "aggregated: got %#lx\n", hr);
    if (!inner)
        return;
    // The outer object needs the inner one's own unknown. Getting its own pointer back would send
    // its queries round in a circle.
    ok(inner.get() != static_cast<IUnknown*>(&outer), "inner is the outer\n");
    ok(outer.refs == 1 && outer.queries == 0, "creation touched the outer: refs %lu, queries %d\n",
       outer.refs, outer.queries);
    // Set only after creation, so that a query made during creation would find no inner object and
    // fail the test. FakeOuter adds no reference here, as it is a plain pointer.
    outer.inner = inner.get();
    // The inner unknown keeps its own count, separate from the outer object's.
    EXPECT_REF(inner.get(), 1);
    ok(zidav::ModuleLockCount() == 1, "lock count: %ld\n", zidav::ModuleLockCount());

    // The inner unknown answers IUnknown itself and the map for the rest.
    ComPtr<IUnknown> self;
    hr = inner->QueryInterface(IID_IUnknown, self.put_void());
    ok(hr == S_OK && self.get() == inner.get(), "inner IUnknown: %#lx\n", hr);
    self.reset();
    void* p = reinterpret_cast<void*>(1);
    hr = inner->QueryInterface(IID_IConnectionPoint, &p);
    ok(hr == E_NOINTERFACE && p == nullptr, "inner IConnectionPoint: %#lx\n", hr);

    // The contained object's IUnknown goes to the outer object.
    ComPtr<IYRDerUvi> dual;
    hr = inner->QueryInterface(IID_IYRDerUvi, dual.put_void());
    ok(hr == S_OK && dual, "inner IYRDerUvi: %#lx\n", hr);
    // The interface comes from the inner object, but its AddRef goes to the outer one: outer rises
    // to 2 while inner stays at 1.
    ok(outer.refs == 2, "contained reference held on the outer: %lu\n", outer.refs);
    EXPECT_REF(inner.get(), 1);
    ComPtr<IUnknown> identity;
    hr = dual->QueryInterface(IID_IUnknown, identity.put_void());
    // A client that holds dual must see the outer object as the identity, never the inner unknown.
    ok(hr == S_OK && identity.get() == static_cast<IUnknown*>(&outer), "identity: %#lx, %p\n", hr,
       static_cast<void*>(identity.get()));
    ok(outer.queries == 1, "outer queries: %d\n", outer.queries);
    identity.reset();

    // Safety asks the object's controlling unknown, here the outer object.
    ComPtr<IObjectSafety> safety;
    hr = dual->QueryInterface(IID_IObjectSafety, safety.put_void());
    ok(hr == S_OK && safety, "IObjectSafety through the outer: %#lx\n", hr);
    // enabled starts at 1 so that the expected 0 proves it was written.
    DWORD supported = 0, enabled = 1;
    hr = safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    ok(hr == S_OK && supported == 3 && enabled == 0, "aggregated safety: %#lx, %lu, %lu\n", hr,
       supported, enabled);
    // The first query was for the identity, the second for IObjectSafety, and the third is made
    // inside GetInterfaceSafetyOptions, to learn whether the whole object answers the IID.
    ok(outer.queries == 3, "outer queries: %d\n", outer.queries);
    safety.reset();

    // The connection point's references are the outer object's too.
    ComPtr<IConnectionPointContainer> container;
    dual->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    ComPtr<IConnectionPoint> point;
    // Gives a failure to report instead of calling through an empty container.
    hr = container ? container->FindConnectionPoint(DIID__IYRDerUviEvents, point.put()) : E_FAIL;
    ok(hr == S_OK, "aggregated FindConnectionPoint: %#lx\n", hr);
    // The outer object's own reference, plus dual, container and point. safety and identity were
    // released above, so that they do not count here.
    ok(outer.refs == 4, "point and container held on the outer: %lu\n", outer.refs);
    point.reset();
    container.reset();
    dual.reset();
    ok(outer.refs == 1, "outer after the contained references: %lu\n", outer.refs);

    // The in-process table works the same in an aggregated instance.
    test_in_process(inner.get());
    ok(outer.refs == 1, "outer after the in-process calls: %lu\n", outer.refs);

    // Cleared before the inner object goes, so that a query arriving during its destruction fails
    // the test rather than reaching a dying object.
    outer.inner = nullptr;
    inner.reset();
    ok(zidav::ModuleLockCount() == 0, "lock count at the end: %ld\n", zidav::ModuleLockCount());
    ok(outer.refs == 1, "outer refs at the end: %lu\n", outer.refs);
}

HRESULT CallGZipBase64(IDispatch* disp, const wchar_t* text, VARIANT* result) {
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = SysAllocString(text);
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    EXCEPINFO excep = {};
    UINT argErr = 0;
    // Lets a caller clear the result after a failed Invoke too. The result must not hold a value
    // on entry, since it would be lost without being freed.
    VariantInit(result);
    HRESULT hr = disp->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                              &excep, &argErr);
    VariantClear(&arg);
    return hr;
}

// Before the library is registered, IDispatch fails with the loader's error
// while the table still works; afterwards it answers from the library.
void test_dispatch(const wchar_t* tlbPath) {
    // The answer is not checked, as there is usually nothing to remove. A registration left by a
    // run that stopped early would make the unregistered checks below fail.
    UnRegisterTypeLib(LIBID_ZIDavLib, 1, 0, LOCALE_NEUTRAL, kSysKind);  // a stale one

    ComPtr<IUnknown> unk = CreatePlain();
    ComPtr<IDispatch> disp = Query<IDispatch>(unk.get(), IID_IDispatch);
    UINT count = 0;
    HRESULT hr = disp->GetTypeInfoCount(&count);
    // The count is answered without the library, so it must be right even now.
    ok(hr == S_OK && count == 1, "GetTypeInfoCount: %#lx, %u\n", hr, count);
    hr = disp->GetTypeInfoCount(nullptr);
    ok(hr == E_POINTER, "GetTypeInfoCount(null): %#lx\n", hr);

    // A writable array, because GetIDsOfNames takes pointers to non-const text.
    wchar_t name[] = L"GZipBase64";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    ok(FAILED(hr), "GetIDsOfNames unregistered: %#lx\n", hr);
    // Only failure is required here; the exact code is the loader's and is printed for
    // information.
    std::printf("loader's error before registration: %#lx\n", static_cast<unsigned long>(hr));
    ComPtr<ITypeInfo> info;
    hr = disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put());
    ok(FAILED(hr) && !info, "GetTypeInfo unregistered: %#lx\n", hr);
    VARIANT result;
    hr = CallGZipBase64(disp.get(), L"abc", &result);
    ok(FAILED(hr), "Invoke unregistered: %#lx\n", hr);
    VariantClear(&result);
    ComPtr<IYRDerUvi> dual = Query<IYRDerUvi>(unk.get(), IID_IYRDerUvi);
    Bstr abc = zidav::MakeBstr(L"abc"), text;
    // A call through the method table needs no type information, so it must succeed where the
    // three IDispatch calls have just failed.
    hr = dual->GZipBase64(abc.get(), text.put());
    ok(hr == S_OK && SameText(text.get(), kAbcBase64), "table call unregistered: %#lx\n", hr);

    ComPtr<ITypeLib> lib;
    hr = LoadTypeLib(tlbPath, lib.put());
    ok(hr == S_OK, "LoadTypeLib(%s): %#lx\n", wine_test::Narrow(tlbPath).c_str(), hr);
    // Without the library nothing below can work; going on would only add failures that follow
    // from this one.
    if (FAILED(hr))
        return;
    // A copy, as RegisterTypeLib takes the path as non-const text.
    std::wstring path(tlbPath);
    hr = RegisterTypeLib(lib.get(), &path[0], nullptr);
    ok(hr == S_OK, "RegisterTypeLib: %#lx\n", hr);
    lib.reset();

    // disp is the same object that failed before registration, so this also shows that a failed
    // load is not remembered and is tried again.
    hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    ok(hr == S_OK && id == 3, "GetIDsOfNames: %#lx, %ld\n", hr, id);
    wchar_t other[] = L"gzip64";
    LPOLESTR otherNames[] = {other};
    hr = disp->GetIDsOfNames(IID_NULL, otherNames, 1, LOCALE_USER_DEFAULT, &id);
    ok(hr == DISP_E_UNKNOWNNAME, "GetIDsOfNames(gzip64): %#lx\n", hr);

    hr = CallGZipBase64(disp.get(), L"abc", &result);
    ok(hr == S_OK && V_VT(&result) == VT_BSTR && SameText(V_BSTR(&result), kAbcBase64),
       "Invoke: %#lx, vt %d, %s\n", hr, V_VT(&result),
       V_VT(&result) == VT_BSTR ? wine_test::Narrow(V_BSTR(&result)).c_str() : "");
    VariantClear(&result);
    hr = CallGZipBase64(disp.get(), L"", &result);
    // Takes either form of the failure. The stricter check, with the contents of EXCEPINFO,
    // follows in test_dispatch_error_objects.
    ok(hr == DISP_E_EXCEPTION || hr == E_FAIL, "Invoke of empty text: %#lx\n", hr);
    VariantClear(&result);
    test_dispatch_error_objects(disp.get());

    hr = disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put());
    ok(hr == S_OK && info, "GetTypeInfo: %#lx\n", hr);
    if (info) {
        TYPEATTR* attr = nullptr;
        hr = info->GetTypeAttr(&attr);
        ok(hr == S_OK && IsEqualGUID(attr->guid, IID_IYRDerUvi), "type info of IYRDerUvi: %#lx\n",
           hr);
        // The attributes belong to the type info and must be returned to it before it is released.
        if (attr)
            info->ReleaseTypeAttr(attr);
    }
    info.reset();
    // Index 0 is the only one, in line with the count of 1. info was emptied first, so a pointer
    // found in it could come only from this call.
    hr = disp->GetTypeInfo(1, LOCALE_USER_DEFAULT, info.put());
    ok(hr == DISP_E_BADINDEX && !info, "GetTypeInfo(1): %#lx\n", hr);

    // Must succeed this time, since the library was registered above; it leaves the machine as the
    // next run expects it.
    hr = UnRegisterTypeLib(LIBID_ZIDavLib, 1, 0, LOCALE_NEUTRAL, kSysKind);
    ok(hr == S_OK, "UnRegisterTypeLib: %#lx\n", hr);

    // disp and dual each hold the object, so they go before unk is expected to have the only
    // reference.
    disp.reset();
    dual.reset();
    EXPECT_REF(unk.get(), 1);
    unk.reset();
    ok(zidav::ModuleLockCount() == 0, "lock count at the end: %ld\n", zidav::ModuleLockCount());
}

// Handed to RunWithPath by main and read by the Dispatch test, so it must be filled in before the
// tests run.
std::wstring g_tlbPath;

// In the order they were written: the first runs while nothing has loaded the
// type information yet.
TEST(ControlObject, Dispatch) {
    test_dispatch(g_tlbPath.c_str());
}
TEST(ControlObject, Create) {
    test_create();
}
TEST(ControlObject, InterfaceMap) {
    test_interface_map();
}
TEST(ControlObject, ErrorInfo) {
    test_error_info();
}
TEST(ControlObject, InProcessPlain) {
    test_in_process_plain();
}
TEST(ControlObject, ErrorObjects) {
    test_error_objects();
}
TEST(ControlObject, GZipBase64Result) {
    test_gzip_base64_result();
}
TEST(ControlObject, Safety) {
    test_safety();
}
TEST(ControlObject, Site) {
    test_site();
}
TEST(ControlObject, ConnectionPoint) {
    test_connection_point();
}
TEST(ControlObject, Aggregation) {
    test_aggregation();
}
// Stands last so that it sees what all the tests above leave behind: one forgotten reference in
// any of them keeps an instance or enumerator alive and the count above 0.
TEST(ControlObject, NoLockLeftAfterAll) {
    ok(zidav::ModuleLockCount() == 0, "lock count after all tests: %ld\n",
       zidav::ModuleLockCount());
}

}  // namespace

int main(int argc, char** argv) {
    return wine_test::RunWithPath(argc, argv, "usage: control_object_test <path of ZIDav.tlb>",
                                  g_tlbPath);
}
