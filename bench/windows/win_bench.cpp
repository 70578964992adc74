// Times the real ZIDav.dll (ZIDav64.dll in the 64-bit tree) in one process under
// Wine against bare zlib,
// on 1 KiB, 64 KiB and 1 MiB of text and 4 MiB of random bytes, and 32 MiB of
// text for the way back only:
//   GZipBase64 through the IYRDerUvi table and through IDispatch::Invoke,
//   gzip64 through the NPAPI face (the stand-in browser's Invoke),
//   UnGZipBase64 and UnGZipData through the ISupportErrorInfo table,
// against crc32 + raw deflate + base64 of the member into preallocated
// buffers, with a fresh deflate state per call and with one kept state reset
// per call; base64 decode + raw inflate (fresh or kept state) for
// UnGZipBase64, and the kept-state inflate alone for UnGZipData.
// Every contender of a data set runs once per round, in an order that turns
// from round to round; a round of a contender is the mean of as many calls as
// fill --round-ms. The report gives the median and the fastest round of each,
// and ratios of medians against the targets. Times are wall-clock
// (QueryPerformanceCounter): Wine's thread times are too coarse for one call.
//
// Usage: zidav_winbench ZIDav.dll [--rounds=N] [--round-ms=M] [--text-out=FILE]
// --text-out writes the 1 KiB text to FILE, for the JScript loop to send.
// The module must be registered (bench/run-windows.sh does it): its
// IDispatch needs the registered type library.
// Exit code 0 when every check of the results held, 1 otherwise; a missed
// speed target is reported, not failed.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <oleauto.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ZIDav_h.h"
#include "core/base64.h"
#include "bench/bench_data.h"
#include "tools/nphost/browser/plugin_host.h"
#include "tools/nphost/browser/stand_in_browser.h"

namespace zidav {
namespace bench {
namespace {

int g_failures = 0;

void Check(bool condition, const std::string& what) {
    if (condition)
        return;
    ++g_failures;
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
}

// --- owners ---

struct Library {
    HMODULE module = nullptr;
    ~Library() {
        if (module)
            FreeLibrary(module);
    }
};

template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p)
            p->Release();
    }
    void** put() { return reinterpret_cast<void**>(&p); }
};

struct Bstr {
    BSTR s = nullptr;
    Bstr() = default;
    explicit Bstr(BSTR adopted) : s(adopted) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s); }
};

struct ComApartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~ComApartment() {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

// Standard output into a temporary file while the plug-in prints its line on
// every call. Not NUL: the run-time library takes that device for a console
// and writes every line through unbuffered, which under Wine costs more than
// a 1 KiB call itself; a real browser's standard output is no console either.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        wchar_t dir[MAX_PATH], path[MAX_PATH];
        if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"zwb", 0, path))
            return;
        // Removed when its last descriptor closes, when standard output is restored.
        const int sink = _wopen(path, _O_WRONLY | _O_TRUNC | _O_BINARY | _O_TEMPORARY);
        if (sink < 0)
            return;
        saved = _dup(1);
        _dup2(sink, 1);
        _close(sink);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved >= 0) {
            _dup2(saved, 1);
            _close(saved);
        }
    }

private:
    int saved = -1;
};

double Now() {
    static const double tick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1.0 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * tick;
}

// --- bare zlib ---

// A gzip member as the module writes it (no name, time 0, OS 11), deflated
// by raw zlib, then base64: the least any implementation must do.
class BareGzip64 {
public:
    explicit BareGzip64(const Bytes& data)
        : in(data),
          member(10 + deflateBound(nullptr, static_cast<uLong>(data.size())) + 64 + 8),
          text(4 * ((member.size() + 2) / 3) + 1) {
        static const unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 11};
        std::memcpy(member.data(), kHeader, sizeof kHeader);
        std::memset(&kept, 0, sizeof kept);
        keptOk = deflateInit2(&kept, -1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        // Fault the output pages in once, as a warm caller has them.
        std::memset(member.data() + 10, 0, member.size() - 10);
        std::memset(text.data(), 0, text.size());
    }
    BareGzip64(const BareGzip64&) = delete;
    BareGzip64& operator=(const BareGzip64&) = delete;
    ~BareGzip64() {
        if (keptOk)
            deflateEnd(&kept);
    }

    // Fresh state: deflateInit2 and deflateEnd around the call.
    bool Fresh() {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        if (deflateInit2(&z, -1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        const bool ok = Run(&z);
        deflateEnd(&z);
        return ok;
    }
    // Kept state: one stream, deflateReset before each call.
    bool Kept() { return keptOk && deflateReset(&kept) == Z_OK && Run(&kept); }
    // Kept state, the member alone (no base64), as the byte face answers.
    bool KeptMember() { return keptOk && deflateReset(&kept) == Z_OK && Run(&kept, false); }
    // Kept state, and the base64 text delivered in a new BSTR as the text
    // face must: the floor of GZipBase64 with Wine's string allocation in it.
    bool KeptIntoBstr() {
        if (!Kept())
            return false;
        BSTR s = SysAllocStringLen(nullptr, textLen);
        if (s == nullptr)
            return false;
        for (uint32_t i = 0; i < textLen; ++i)
            s[i] = static_cast<unsigned char>(text[i]);
        SysFreeString(s);
        return true;
    }

    std::string Text() const { return std::string(text.data(), textLen); }
    uint32_t MemberCapacity() const { return static_cast<uint32_t>(member.size()); }

private:
    bool Run(z_stream* z, bool encode = true) {
        const uInt n = static_cast<uInt>(in.size());
        const uLong crc = crc32(0, in.data(), n);
        z->next_in = const_cast<Bytef*>(in.data());
        z->avail_in = n;
        z->next_out = member.data() + 10;
        z->avail_out = static_cast<uInt>(member.size() - 18);
        if (deflate(z, Z_FINISH) != Z_STREAM_END)
            return false;
        unsigned char* t = z->next_out;
        const uint32_t trailer[2] = {static_cast<uint32_t>(crc), n};
        std::memcpy(t, trailer, sizeof trailer);  // little-endian, as the format wants
        const uint32_t m = static_cast<uint32_t>(t + 8 - member.data());
        memberLen = m;
        if (!encode)
            return true;
        textLen = static_cast<uint32_t>(text.size() - 1);
        return Base64Encode(member.data(), m, text.data(), &textLen) == 0;
    }

    const Bytes& in;
    Bytes member;
    std::vector<char> text;
    uint32_t textLen = 0;
    uint32_t memberLen = 0;
    z_stream kept;
    bool keptOk = false;
};

// Base64 decode and raw inflate into preallocated buffers, with a fresh
// inflate state per call or one kept state reset per call; or, for the
// byte face, the inflate of the member alone.
class BareUnGzip64 {
public:
    BareUnGzip64(const std::string& text, size_t size)
        : in(text), member(text.size() + 1), out(size + 64) {
        std::memset(member.data(), 0, member.size());
        std::memset(out.data(), 0, out.size());
        std::memset(&kept, 0, sizeof kept);
        keptOk = inflateInit2(&kept, -15) == Z_OK;
        decodedLength = static_cast<uint32_t>(member.size());
        decodedOk = Base64Decode(in.data(), static_cast<uint32_t>(in.size()), member.data(),
                                 &decodedLength) == 0 &&
                    decodedLength >= 18;
    }
    BareUnGzip64(const BareUnGzip64&) = delete;
    BareUnGzip64& operator=(const BareUnGzip64&) = delete;
    ~BareUnGzip64() {
        if (keptOk)
            inflateEnd(&kept);
    }

    bool Run() {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        if (!Decode() || inflateInit2(&z, -15) != Z_OK)
            return false;
        const bool ok = Inflate(&z);
        inflateEnd(&z);
        return ok;
    }
    bool Kept() { return keptOk && Decode() && inflateReset(&kept) == Z_OK && Inflate(&kept); }
    // Kept state, and the output delivered in a new BSTR, one unit per
    // byte: the floor of UnGZipBase64 with Wine's string allocation in it.
    bool KeptIntoBstr() {
        if (!Kept())
            return false;
        const UINT n = static_cast<UINT>(kept.total_out);
        BSTR s = SysAllocStringLen(nullptr, n);
        if (s == nullptr)
            return false;
        for (UINT i = 0; i < n; ++i)
            s[i] = out[i];
        SysFreeString(s);
        return true;
    }
    bool KeptInflateOnly() { return keptOk && inflateReset(&kept) == Z_OK && Inflate(&kept); }

    // The member, as the byte face takes it.
    const unsigned char* Member() const { return member.data(); }
    uint32_t MemberLength() const { return decodedOk ? decodedLength : 0; }

private:
    bool Decode() {
        uint32_t m = static_cast<uint32_t>(member.size());
        return Base64Decode(in.data(), static_cast<uint32_t>(in.size()), member.data(), &m) == 0 &&
               m == decodedLength && decodedOk;
    }
    bool Inflate(z_stream* z) {
        const uint32_t m = decodedLength;
        z->next_in = member.data() + 10;
        z->avail_in = m - 18;
        z->next_out = out.data();
        z->avail_out = static_cast<uInt>(out.size());
        const bool ok = inflate(z, Z_FINISH) == Z_STREAM_END;
        // The trailer's checksum and length, as a careful reader checks them.
        uint32_t trailer[2];
        std::memcpy(trailer, member.data() + m - 8, sizeof trailer);
        return ok && crc32(0, out.data(), static_cast<uInt>(z->total_out)) == trailer[0] &&
               z->total_out == trailer[1];
    }

    const std::string& in;
    Bytes member, out;
    uint32_t decodedLength = 0;
    bool decodedOk = false;
    z_stream kept;
    bool keptOk = false;
};

// --- the module's faces ---

std::string Narrow(BSTR s) {
    std::string out;
    for (UINT i = 0, n = SysStringLen(s); i < n; ++i)
        out += static_cast<char>(s[i] < 0x80 ? s[i] : '?');
    return out;
}

// The text as the caller's BSTR: the bytes read in the thread's ANSI code
// page, so that the module compresses exactly these bytes.
BSTR WideOf(const Bytes& bytes) {
    const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<int>(bytes.size()), nullptr, 0);
    BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (s)
        MultiByteToWideChar(CP_THREAD_ACP, 0, reinterpret_cast<const char*>(bytes.data()),
                            static_cast<int>(bytes.size()), s, n);
    return s;
}

bool RoundTrips(BSTR wide, const Bytes& bytes) {
    const int n = WideCharToMultiByte(CP_THREAD_ACP, 0, wide, static_cast<int>(SysStringLen(wide)),
                                      nullptr, 0, nullptr, nullptr);
    std::string back(static_cast<size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, wide, static_cast<int>(SysStringLen(wide)), &back[0], n,
                        nullptr, nullptr);
    return back.size() == bytes.size() && std::memcmp(back.data(), bytes.data(), n) == 0;
}

typedef HRESULT(STDMETHODCALLTYPE* TextSlot)(ISupportErrorInfo*, BSTR, BSTR*);
typedef HRESULT(STDMETHODCALLTYPE* BufferSlot)(ISupportErrorInfo*, const unsigned char*, uint32_t,
                                               unsigned char*, uint32_t*);

// GZipData: slot 4 of the ISupportErrorInfo table.
BufferSlot GZipDataOf(ISupportErrorInfo* info) {
    void** table = *reinterpret_cast<void***>(info);
    return reinterpret_cast<BufferSlot>(table[4]);
}

// UnGZipData: slot 5 of the ISupportErrorInfo table.
BufferSlot UnGZipDataOf(ISupportErrorInfo* info) {
    void** table = *reinterpret_cast<void***>(info);
    return reinterpret_cast<BufferSlot>(table[5]);
}

// UnGZipBase64: slot 6 of the ISupportErrorInfo table, after
// InterfaceSupportsErrorInfo, GZipData and UnGZipData.
TextSlot UnGZipBase64Of(ISupportErrorInfo* info) {
    void** table = *reinterpret_cast<void***>(info);
    return reinterpret_cast<TextSlot>(table[6]);
}

// --- timing ---

struct Contender {
    std::string name;
    std::function<bool()> call;  // false: the call failed
    int batch = 1;
    std::vector<double> rounds;  // seconds per call
    bool failed = false;
};

struct Spread {
    double median = 0, fastest = 0;
};

Spread SpreadOf(std::vector<double> t) {
    Spread s;
    if (t.empty())
        return s;
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    s.median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    s.fastest = t.front();
    return s;
}

void Measure(std::vector<Contender>& all, int rounds, double roundSeconds) {
    // Warm up, then size each batch to fill a round.
    for (Contender& c : all) {
        c.failed = !c.call();
        if (c.failed)
            continue;
        const double start = Now();
        int calls = 0;
        do {
            c.failed |= !c.call();
            ++calls;
        } while (Now() - start < roundSeconds / 4 && !c.failed);
        const double each = (Now() - start) / calls;
        c.batch = std::max(1, static_cast<int>(roundSeconds / std::max(each, 1e-9)));
    }
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < all.size(); ++k) {
            Contender& c = all[(k + static_cast<size_t>(r)) % all.size()];
            if (c.failed)
                continue;
            const double start = Now();
            for (int i = 0; i < c.batch; ++i)
                c.failed |= !c.call();
            c.rounds.push_back((Now() - start) / c.batch);
        }
    }
}

struct Target {
    const char* set;
    const char* ours;
    const char* base;
    double limit;  // 0: shown without a target
};

// Ratios of medians shown for every data set, with the targets beside them.
const Target kTargets[] = {
    {"text_1KiB", "GZipBase64_table", "zlib_kept", 1.05},
    {"text_1KiB", "GZipBase64_Invoke", "zlib_kept", 1.10},
    {"text_1KiB", "gzip64_NPAPI", "zlib_kept", 1.05},
    {"random_4MiB", "GZipBase64_table", "zlib_fresh", 1.15},
    {"text_1MiB", "GZipBase64_table", "zlib_fresh", 1.05},
    {"text_1KiB", "UnGZipBase64_table", "zlib_inflate_kept", 1.5},
    {"text_1MiB", "UnGZipBase64_table", "zlib_inflate_kept", 1.5},
    {"text_32MiB", "UnGZipBase64_table", "zlib_inflate_kept", 1.5},
    {"random_4MiB", "UnGZipBase64_table", "zlib_inflate_kept", 1.5},
    {"text_1KiB", "UnGZipData_table", "zlib_raw_inflate_kept", 1.5},
    {"text_1MiB", "UnGZipData_table", "zlib_raw_inflate_kept", 1.5},
    {"text_32MiB", "UnGZipData_table", "zlib_raw_inflate_kept", 1.5},
    {"random_4MiB", "UnGZipData_table", "zlib_raw_inflate_kept", 1.5},
    {"*", "GZipBase64_table", "zlib_kept", 0},
    {"*", "GZipBase64_table", "zlib_kept_bstr", 0},
    {"*", "GZipData_table", "zlib_kept_member", 0},
    {"*", "GZipBase64_table", "zlib_fresh", 0},
    {"*", "GZipBase64_Invoke", "zlib_kept", 0},
    {"*", "gzip64_NPAPI", "zlib_fresh", 0},
    {"*", "gzip64_NPAPI", "zlib_kept", 0},
    {"*", "UnGZipBase64_table", "zlib_inflate", 0},
    {"*", "UnGZipBase64_table", "zlib_inflate_kept", 0},
    {"*", "UnGZipBase64_table", "zlib_inflate_kept_bstr", 0},
    {"*", "UnGZipData_table", "zlib_raw_inflate_kept", 0},
};

struct Options {
    std::string dll;
    int rounds = 21;
    double roundMs = 40;
    std::string textOut;
};

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--rounds=", 0) == 0)
            o->rounds = std::max(1, std::atoi(a.c_str() + 9));
        else if (a.rfind("--round-ms=", 0) == 0)
            o->roundMs = std::max(0.0, std::atof(a.c_str() + 11));
        else if (a.rfind("--text-out=", 0) == 0)
            o->textOut = a.substr(11);
        else if (!a.empty() && a[0] != '-' && o->dll.empty())
            o->dll = a;
        else
            return false;
    }
    return !o->dll.empty();
}

// Windows form of a Unix path, as Wine maps "/" to Z:.
std::wstring WindowsPath(const std::string& path) {
    std::string p = path[0] == '/' ? "Z:" + path : path;
    std::replace(p.begin(), p.end(), '/', '\\');
    std::wstring w(p.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, &w[0], static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return w;
}

struct DataSet {
    const char* name;
    Bytes bytes;
    bool decodeOnly = false;  // the way back only: compressing it takes long
};

int Run(const Options& options) {
    ComApartment apartment;
    if (FAILED(apartment.hr)) {
        std::fprintf(stderr, "CoInitializeEx: %#lx\n", apartment.hr);
        return 1;
    }
    Library dll;
    dll.module = LoadLibraryW(WindowsPath(options.dll).c_str());
    if (!dll.module) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", options.dll.c_str(), GetLastError());
        return 1;
    }
    typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(dll.module, "DllGetClassObject")));
    if (!getClassObject) {
        std::fprintf(stderr, "no DllGetClassObject in %s\n", options.dll.c_str());
        return 1;
    }

    Ref<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_YRDerUvi, IID_IClassFactory, factory.put());
    Ref<IYRDerUvi> dual;
    if (SUCCEEDED(hr))
        hr = factory.p->CreateInstance(nullptr, IID_IYRDerUvi, dual.put());
    Ref<IDispatch> dispatch;
    Ref<ISupportErrorInfo> info;
    if (SUCCEEDED(hr))
        hr = dual.p->QueryInterface(IID_IDispatch, dispatch.put());
    if (SUCCEEDED(hr))
        hr = dual.p->QueryInterface(IID_ISupportErrorInfo, info.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "creating YRDerUvi: %#lx\n", hr);
        return 1;
    }
    DISPID gzipId = 0;
    wchar_t methodName[] = L"GZipBase64";
    LPOLESTR names[] = {methodName};
    hr = dispatch.p->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &gzipId);
    if (FAILED(hr)) {
        std::fprintf(stderr, "GetIDsOfNames(GZipBase64): %#lx (is the module registered?)\n", hr);
        return 1;
    }
    const TextSlot unGZipBase64 = UnGZipBase64Of(info.p);
    const BufferSlot unGZipData = UnGZipDataOf(info.p);
    const BufferSlot gZipData = GZipDataOf(info.p);

    nphost::Browser browser;
    nphost::PluginModule plugin;
    std::string error;
    if (!nphost::LoadPluginModule(options.dll, nphost::LookUp::kByName, &plugin, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    struct Unload {
        nphost::PluginModule* m;
        ~Unload() { nphost::UnloadPluginModule(m); }
    } unload{&plugin};
    nphost::Host host(plugin, browser);
    NPP_t npp = {nullptr, nullptr};
    if (host.Start() != NPERR_NO_ERROR || host.Embed(&npp, {}) != NPERR_NO_ERROR) {
        std::fprintf(stderr, "the plug-in did not start\n");
        return 1;
    }
    NPObject* scriptable = host.ScriptableObject(&npp);
    if (!scriptable) {
        std::fprintf(stderr, "no scriptable object\n");
        return 1;
    }
    const NPIdentifier gzip64Id = browser.StringIdentifier("gzip64");

    // Random bytes without NUL, which ends a BSTR's text for the module.
    Bytes random = MakeRandom(4 << 20);
    for (unsigned char& b : random)
        b = b ? b : 1;
    std::vector<DataSet> sets;
    sets.push_back({"text_1KiB", MakeText(1 << 10)});
    sets.push_back({"text_64KiB", MakeText(64 << 10)});
    sets.push_back({"text_1MiB", MakeText(1 << 20)});
    sets.push_back({"random_4MiB", random});
    sets.push_back({"text_32MiB", MakeText(32 << 20), true});

    if (!options.textOut.empty()) {
        struct File {
            FILE* f;
            ~File() {
                if (f)
                    std::fclose(f);
            }
        } out{std::fopen(options.textOut.c_str(), "wb")};
        const Bytes& text = sets[0].bytes;
        Check(out.f && std::fwrite(text.data(), 1, text.size(), out.f) == text.size(),
              "cannot write " + options.textOut);
    }

    std::vector<std::string> report;
    for (const DataSet& set : sets) {
        std::fprintf(stderr, "%s...\n", set.name);
        const Bytes& bytes = set.bytes;
        Bstr wide(WideOf(bytes));
        Check(wide.s && RoundTrips(wide.s, bytes),
              std::string(set.name) + ": the text does not survive the ANSI code page");
        BareGzip64 bare(bytes);
        Check(bare.Fresh() && bare.Kept(), std::string(set.name) + ": bare zlib failed");
        const std::string expected = bare.Text();

        // What the module answers, checked once against bare zlib: the same
        // zlib at the same level writes the same member.
        Bstr answer;
        hr = dual.p->GZipBase64(wide.s, &answer.s);
        Check(hr == S_OK && Narrow(answer.s) == expected,
              std::string(set.name) + ": GZipBase64 differs from bare zlib");
        Bstr back;
        hr = unGZipBase64(info.p, answer.s, &back.s);
        Check(hr == S_OK && back.s && SysStringLen(back.s) == SysStringLen(wide.s) &&
                  std::memcmp(back.s, wide.s, SysStringLen(wide.s) * sizeof(wchar_t)) == 0,
              std::string(set.name) + ": UnGZipBase64 does not give the text back");
        BareUnGzip64 bareBack(expected, bytes.size());

        const NPVariant args[2] = {
            nphost::StringVariant(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size())),
            nphost::Int32Variant(static_cast<int32_t>(bytes.size()))};
        {
            QuietStdout quiet;
            NPVariant result;
            const bool answered = browser.Invoke(scriptable, gzip64Id, args, 2, &result);
            const bool same = answered && result.type == NPVariantType_String &&
                              std::string(result.value.stringValue.UTF8Characters,
                                          result.value.stringValue.UTF8Length) == expected;
            if (answered)
                browser.ReleaseVariantValue(&result);
            Check(same, std::string(set.name) + ": gzip64 differs from bare zlib");
        }

        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_BSTR;
        arg.bstrVal = wide.s;
        DISPPARAMS params = {&arg, nullptr, 1, 0};

        // The byte face into a caller buffer of the output's size.
        Bytes plain(bytes.size());
        {
            uint32_t length = static_cast<uint32_t>(plain.size());
            hr = unGZipData(info.p, bareBack.Member(), bareBack.MemberLength(), plain.data(),
                            &length);
            Check(hr == S_OK && plain == bytes,
                  std::string(set.name) + ": UnGZipData does not give the bytes back");
        }

        Bytes memberOut(bare.MemberCapacity());
        std::vector<Contender> all;
        all.push_back({"UnGZipBase64_table", [&] {
                           BSTR out = nullptr;
                           const bool ok = unGZipBase64(info.p, answer.s, &out) == S_OK;
                           SysFreeString(out);
                           return ok;
                       }});
        all.push_back({"zlib_inflate", [&] {
                           return bareBack.Run();
                       }});
        all.push_back({"zlib_inflate_kept", [&] {
                           return bareBack.Kept();
                       }});
        all.push_back({"zlib_inflate_kept_bstr", [&] {
                           return bareBack.KeptIntoBstr();
                       }});
        all.push_back({"UnGZipData_table", [&] {
                           uint32_t length = static_cast<uint32_t>(plain.size());
                           return unGZipData(info.p, bareBack.Member(), bareBack.MemberLength(),
                                             plain.data(), &length) == S_OK &&
                                  length == plain.size();
                       }});
        // What a fresh block of the output's size costs once written, as
        // every answer that owns its output pays under Wine: a floor, not
        // a contender.
        all.push_back({"fresh_output_block", [&] {
                           void* block = std::malloc(bytes.size());
                           if (block == nullptr)
                               return false;
                           std::memset(block, 1, bytes.size());
                           // Read back, so that the writes are not dropped.
                           const bool ok =
                               static_cast<volatile unsigned char*>(block)[bytes.size() - 1] == 1;
                           std::free(block);
                           return ok;
                       }});
        all.push_back({"zlib_raw_inflate_kept", [&] {
                           return bareBack.KeptInflateOnly();
                       }});
        if (!set.decodeOnly) {
            all.push_back({"GZipData_table", [&] {
                               uint32_t length = static_cast<uint32_t>(memberOut.size());
                               return gZipData(info.p, bytes.data(),
                                               static_cast<uint32_t>(bytes.size()),
                                               memberOut.data(), &length) == S_OK;
                           }});
            all.push_back({"zlib_kept_member", [&] {
                               return bare.KeptMember();
                           }});
            all.push_back({"zlib_kept_bstr", [&] {
                               return bare.KeptIntoBstr();
                           }});
            all.push_back({"zlib_fresh", [&] {
                               return bare.Fresh();
                           }});
            all.push_back({"zlib_kept", [&] {
                               return bare.Kept();
                           }});
            all.push_back({"GZipBase64_table", [&] {
                               BSTR out = nullptr;
                               const bool ok = dual.p->GZipBase64(wide.s, &out) == S_OK;
                               SysFreeString(out);
                               return ok;
                           }});
            all.push_back({"GZipBase64_Invoke", [&] {
                               VARIANT result;
                               VariantInit(&result);
                               const bool ok =
                                   dispatch.p->Invoke(gzipId, IID_NULL, LOCALE_USER_DEFAULT,
                                                      DISPATCH_METHOD, &params, &result, nullptr,
                                                      nullptr) == S_OK &&
                                   result.vt == VT_BSTR;
                               VariantClear(&result);
                               return ok;
                           }});
            all.push_back({"gzip64_NPAPI", [&] {
                               NPVariant result;
                               const bool ok =
                                   browser.Invoke(scriptable, gzip64Id, args, 2, &result) &&
                                   result.type == NPVariantType_String;
                               if (ok)
                                   browser.ReleaseVariantValue(&result);
                               return ok;
                           }});
        }
        {
            QuietStdout quiet;  // gzip64 prints a line on every call
            Measure(all, options.rounds, options.roundMs / 1000);
        }

        char line[256];
        std::snprintf(line, sizeof line, "\n%s: %zu bytes, base64 text %zu characters\n", set.name,
                      bytes.size(), expected.size());
        report.push_back(line);
        std::snprintf(line, sizeof line, "  %-20s %12s %12s %10s %7s\n", "", "median us",
                      "fastest us", "MB/s", "calls");
        report.push_back(line);
        for (const Contender& c : all) {
            Check(!c.failed, std::string(set.name) + ": " + c.name + " failed");
            const Spread s = SpreadOf(c.rounds);
            std::snprintf(line, sizeof line, "  %-20s %12.1f %12.1f %10.1f %7d\n", c.name.c_str(),
                          s.median * 1e6, s.fastest * 1e6,
                          s.median > 0 ? bytes.size() / s.median / 1e6 : 0.0, c.batch);
            report.push_back(line);
        }
        auto find = [&](const char* name) -> const Contender* {
            for (const Contender& c : all)
                if (c.name == name)
                    return &c;
            return nullptr;
        };
        std::snprintf(line, sizeof line, "  %-40s %8s %10s  %s\n", "ratio", "medians", "(fastest)",
                      "target");
        report.push_back(line);
        for (const Target& t : kTargets) {
            const bool exact = std::strcmp(t.set, set.name) == 0;
            if (!exact && std::strcmp(t.set, "*") != 0)
                continue;
            if (!exact) {  // a pair with a target for this set is shown there
                bool shown = false;
                for (const Target& u : kTargets)
                    shown |= std::strcmp(u.set, set.name) == 0 &&
                             std::strcmp(u.ours, t.ours) == 0 && std::strcmp(u.base, t.base) == 0;
                if (shown)
                    continue;
            }
            const Contender* a = find(t.ours);
            const Contender* b = find(t.base);
            if (a == nullptr || b == nullptr)
                continue;
            const Spread sa = SpreadOf(a->rounds), sb = SpreadOf(b->rounds);
            if (sa.median <= 0 || sb.median <= 0)
                continue;
            const double ratio = sa.median / sb.median;
            char target[32] = "-";
            if (t.limit > 0)
                std::snprintf(target, sizeof target, "<=%.2f %s", t.limit,
                              ratio <= t.limit ? "ok" : "MISSED");
            const std::string pair = std::string(t.ours) + " / " + t.base;
            std::snprintf(line, sizeof line, "  %-40s %7.2fx (%6.2fx)  %s\n", pair.c_str(), ratio,
                          sa.fastest / sb.fastest, target);
            report.push_back(line);
        }
    }
    browser.ReleaseObject(scriptable);
    host.Destroy(&npp);
    host.Stop();

    std::printf(
        "%s under Wine against bare %s zlib %s, one process; median and fastest\n"
        "of %d alternating rounds of about %.0f ms each, wall-clock time per call.\n",
        sizeof(void*) == 8 ? "ZIDav64.dll" : "ZIDav.dll", sizeof(void*) == 8 ? "x86-64" : "i686",
        zlibVersion(), options.rounds, options.roundMs);
    for (const std::string& l : report)
        std::fputs(l.c_str(), stdout);
    std::printf("%s\n", g_failures ? "Some checks FAILED." : "All checks held.");
    return g_failures ? 1 : 0;
}

}  // namespace
}  // namespace bench
}  // namespace zidav

int main(int argc, char** argv) {
    zidav::bench::Options options;
    if (!zidav::bench::ParseOptions(argc, argv, &options)) {
        std::fprintf(
            stderr,
            "usage: zidav_winbench ZIDav.dll [--rounds=N] [--round-ms=M] [--text-out=FILE]\n");
        return 2;
    }
    try {
        return zidav::bench::Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
