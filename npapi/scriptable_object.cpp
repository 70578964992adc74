// The scriptable object: its class record, the default answers and gzip64.
#include "npapi/scriptable_object.h"

#include <cstdio>
#include <cstring>

#include "core/base64.h"
#include "platform/debug_output.h"
#include "core/gzip_compressor.h"
#include "npapi/np_alloc.h"
#include "npapi/np_boundary.h"
#include "npapi/npn_gate.h"

namespace {
// Answers script calls that reach the plug-in's object through the class record at the end. Each
// record entry turns the browser's NPObject pointer back into the C++ object and forwards to its
// virtual method; the base class refuses everything, while the derived class claims every name as
// a method and acts on two of them. For gzip64 the bytes pass through the compressor, then through
// the encoder pointer below into a block from the browser's allocator, and the result is filled in
// only after every step has succeeded. That pointer is shared by all instances and changed without
// a lock.
zidav::Base64EncodeFn g_base64Encode = Base64Encode;

// A name text from NPN_UTF8FromIdentifier, handed back with NPN_MemFree.
using BrowserText = zidav::UniqueNullHandle<NPUTF8*, &NPN_MemFree>;

// The count of gzip64's second argument as an unsigned 32-bit number.
uint32_t CountFrom(const NPVariant& value) {
    // A script number can arrive as either type, so both are read. A negative count wraps to a
    // huge one: -1 becomes 4294967295, which Gzip64 then cuts to the text's length, so the whole
    // text is taken.
    switch (value.type) {
        case NPVariantType_Int32:
            return static_cast<uint32_t>(value.value.intValue);
        case NPVariantType_Double: {
            // Truncated toward zero to a signed 64-bit integer, whose low 32 bits
            // count; NaN, the infinities and values out of that range give 0.
            const double d = value.value.doubleValue;
            // Written as a negated range test because NaN fails both comparisons and so lands here
            // too. The upper bound is exclusive, since 2^63 itself does not fit a signed 64-bit
            // integer.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                return 0;
            // Converting a double straight to 32 bits is undefined when the value does not fit,
            // hence the way through 64 bits. 2.9 gives 2, -1.0 gives 4294967295 and 4294967301.0
            // gives 5.
            return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
        }
        default:
            // A second argument of another type does not fail the call; it counts as zero bytes.
            return 0;
    }
}
}  // namespace

zidav::Base64EncodeFn zidav::SetBase64EncoderForTest(Base64EncodeFn fn) {
    Base64EncodeFn previous = g_base64Encode;
    // Null puts the built-in encoder back, so Gzip64 can call through the pointer without testing
    // it.
    g_base64Encode = fn != nullptr ? fn : Base64Encode;
    return previous;
}

// --- ScriptablePluginObjectBase: every entry's default answer ---

ScriptablePluginObjectBase::~ScriptablePluginObjectBase() = default;
void ScriptablePluginObjectBase::Invalidate() {}
bool ScriptablePluginObjectBase::HasMethod(NPIdentifier) {
    return false;
}
bool ScriptablePluginObjectBase::Invoke(NPIdentifier, const NPVariant*, uint32_t, NPVariant*) {
    return false;
}
bool ScriptablePluginObjectBase::InvokeDefault(const NPVariant*, uint32_t, NPVariant*) {
    return false;
}
bool ScriptablePluginObjectBase::HasProperty(NPIdentifier) {
    return false;
}
bool ScriptablePluginObjectBase::GetProperty(NPIdentifier, NPVariant*) {
    return false;
}
bool ScriptablePluginObjectBase::SetProperty(NPIdentifier, const NPVariant*) {
    return false;
}
bool ScriptablePluginObjectBase::RemoveProperty(NPIdentifier) {
    return false;
}
bool ScriptablePluginObjectBase::Enumerate(NPIdentifier**, uint32_t*) {
    return false;
}
bool ScriptablePluginObjectBase::Construct(const NPVariant*, uint32_t, NPVariant*) {
    return false;
}

// --- ScriptablePluginObject ---

ScriptablePluginObject::~ScriptablePluginObject() = default;

// The name is not examined, so a name that Invoke refuses is still reported as a method, and only
// the call itself fails.
bool ScriptablePluginObject::HasMethod(NPIdentifier) {
    return true;
}

bool ScriptablePluginObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant*) {
    std::printf("ScriptablePluginObject default method called!\n");
    return false;
}

bool ScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                    NPVariant* result) {
    // The browser's copy of the name goes back to it after the comparison.
    BrowserText method(NPN_UTF8FromIdentifier(name));
    // The name may come back null, for instance for an integer identifier, and strcmp must not see
    // that.
    if (!method)
        return false;
    if (std::strcmp(method.get(), "gzip") == 0) {
        result->type = NPVariantType_Object;
        result->value.objectValue = nullptr;
        return true;
    }
    if (std::strcmp(method.get(), "gzip64") != 0)
        return false;
    return Gzip64(args, argCount, result);
}

bool ScriptablePluginObject::Gzip64(const NPVariant* args, uint32_t argCount, NPVariant* result) {
    zidav::CoreOwner<GZipCompressor> compressor(zidav::CoreNew<GZipCompressor>(-1, 0));
    if (!compressor)
        return false;
    // The same line printf would write, without a format to read on every call.
    std::fputs("GZip called!\n", stdout);
    // Tested after the line is printed, so a call refused from here on has still written it.
    // Arguments past the second are ignored.
    if (argCount < 2 || args == nullptr)
        return false;
    if (args[0].type != NPVariantType_String)
        return false;

    const NPString& text = args[0].value.stringValue;
    uint32_t count = CountFrom(args[1]);
    // The browser's text need not end in a NUL, so its stated length is the only bound on reading.
    // For a 5-byte text a count of 99 becomes 5 and a count of 3 stays 3. The unit is bytes, so a
    // cut may fall inside a multi-byte character.
    if (text.UTF8Characters == nullptr)
        count = 0;
    else if (count > text.UTF8Length)
        count = text.UTF8Length;
    if (count != 0)
        compressor.get()->Compress(reinterpret_cast<const unsigned char*>(text.UTF8Characters),
                                   count);
    const uint32_t n = compressor.get()->GetLength();
    // Bytes to compress but no member: zlib or storage failed. Saying so
    // beats an empty string that reads as success.
    if (count != 0 && n == 0)
        return false;

    // Base64 writes four characters for every three bytes begun: 20 bytes make 7 groups, so 28
    // characters. For n = 0 this is 0, and the block below holds just the NUL.
    const uint32_t needed = 4u * ((n + 2u) / 3u);
    // The text is encoded straight into the browser's block; the encoder
    // writes every byte of it, the NUL behind the text included.
    BrowserText bytes(static_cast<NPUTF8*>(NPN_MemAlloc(needed + 1)));
    if (!bytes)
        return false;
    uint32_t textLen = needed;
    // On failure the block goes back to the browser as bytes leaves scope, and result has not been
    // touched.
    if (g_base64Encode(compressor.get()->GetData(), n, bytes.get(), &textLen) != 0) {
        zidav::DebugOutput(zidav::kBufferTooSmall);
        return false;
    }
    // The encoder read the compressor's own buffer, so this must not move above the encoding.
    compressor.reset();

    // Nothing can fail from here on. release() hands the block to the browser, which frees it with
    // the variant; that is why it had to come from NPN_MemAlloc.
    result->type = NPVariantType_String;
    result->value.stringValue.UTF8Characters = bytes.release();
    result->value.stringValue.UTF8Length = textLen;
    return true;
}

// --- The class record: each entry finds the object and asks it ---

namespace {
// Valid only for objects made by Allocate below. The cast shifts the address from the NPObject
// part to the whole object, which a reinterpret_cast would not do; null stays null.
ScriptablePluginObjectBase* ObjectFrom(NPObject* npobj) {
    return static_cast<ScriptablePluginObjectBase*>(npobj);
}

ZIDAV_ENTRY NPObject* NP_CALLBACK Allocate(NPP npp, NPClass*) {
    return zidav::NpBoundary(static_cast<NPObject*>(nullptr), [&]() -> NPObject* {
        ScriptablePluginObjectBase* object = zidav::CoreNew<ScriptablePluginObject>(npp);
        return object;  // its NPObject part
    });
}

// Deletes through the base type, relying on its virtual destructor to reach the derived class.
ZIDAV_ENTRY void NP_CALLBACK Deallocate(NPObject* npobj) {
    zidav::NpBoundaryVoid([&] { zidav::CoreDelete(ObjectFrom(npobj)); });
}

ZIDAV_ENTRY void NP_CALLBACK Invalidate(NPObject* npobj) {
    zidav::NpBoundaryVoid([&] {
        if (npobj != nullptr)
            ObjectFrom(npobj)->Invalidate();
    });
}

// The null test short-circuits, so a null object answers false without a virtual call; the entries
// below follow the same pattern.
ZIDAV_ENTRY bool NP_CALLBACK HasMethod(NPObject* npobj, NPIdentifier name) {
    return zidav::NpBoundary(
        false, [&] { return npobj != nullptr && ObjectFrom(npobj)->HasMethod(name); });
}

ZIDAV_ENTRY bool NP_CALLBACK Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result) {
    return zidav::NpBoundary(false, [&] {
        return npobj != nullptr && ObjectFrom(npobj)->Invoke(name, args, argCount, result);
    });
}

ZIDAV_ENTRY bool NP_CALLBACK InvokeDefault(NPObject* npobj, const NPVariant* args,
                                           uint32_t argCount, NPVariant* result) {
    return zidav::NpBoundary(false, [&] {
        return npobj != nullptr && ObjectFrom(npobj)->InvokeDefault(args, argCount, result);
    });
}

ZIDAV_ENTRY bool NP_CALLBACK HasProperty(NPObject* npobj, NPIdentifier name) {
    return zidav::NpBoundary(
        false, [&] { return npobj != nullptr && ObjectFrom(npobj)->HasProperty(name); });
}

ZIDAV_ENTRY bool NP_CALLBACK GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result) {
    return zidav::NpBoundary(
        false, [&] { return npobj != nullptr && ObjectFrom(npobj)->GetProperty(name, result); });
}

ZIDAV_ENTRY bool NP_CALLBACK SetProperty(NPObject* npobj, NPIdentifier name,
                                         const NPVariant* value) {
    return zidav::NpBoundary(
        false, [&] { return npobj != nullptr && ObjectFrom(npobj)->SetProperty(name, value); });
}

ZIDAV_ENTRY bool NP_CALLBACK RemoveProperty(NPObject* npobj, NPIdentifier name) {
    return zidav::NpBoundary(
        false, [&] { return npobj != nullptr && ObjectFrom(npobj)->RemoveProperty(name); });
}

ZIDAV_ENTRY bool NP_CALLBACK Enumerate(NPObject* npobj, NPIdentifier** identifiers,
                                       uint32_t* count) {
    return zidav::NpBoundary(false, [&] {
        return npobj != nullptr && ObjectFrom(npobj)->Enumerate(identifiers, count);
    });
}

ZIDAV_ENTRY bool NP_CALLBACK Construct(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result) {
    return zidav::NpBoundary(false, [&] {
        return npobj != nullptr && ObjectFrom(npobj)->Construct(args, argCount, result);
    });
}
}  // namespace

// Filled by position, so the order must match NPClass. Some entries share a signature, such as
// HasMethod, HasProperty and RemoveProperty, and swapping those would still compile.
NPClass ScriptablePluginNPClass = {
    NP_CLASS_STRUCT_VERSION,
    Allocate,
    Deallocate,
    Invalidate,
    HasMethod,
    Invoke,
    InvokeDefault,
    HasProperty,
    GetProperty,
    SetProperty,
    RemoveProperty,
    Enumerate,
    Construct,
};
