// The NPAPI declarations this project uses, in the published Windows layouts (32-
// and 64-bit).
// Our own header (mingw ships an unrelated npapi.h): types, constants, the
// plug-in and browser function tables and the scripting records. Shared by the
// module, the stand-in browser and the tests.
#pragma once
#include <cstddef>
#include <cstdint>

// Calling conventions. On 32-bit Windows NPAPI's table entries and class-record
// entries are cdecl and the three NP_ exports are WINAPI (stdcall); elsewhere
// there is one convention.
#if defined(_WIN32)
#define NP_CALLBACK __cdecl
// With stdcall the callee removes the arguments from the stack, with cdecl the caller does, so an
// entry declared with the wrong one leaves the 32-bit stack pointer off after the call. 64-bit
// Windows compilers accept both keywords and ignore them.
#define NP_EXPORT_CALL __stdcall
#else
#define NP_CALLBACK
#define NP_EXPORT_CALL
#endif

extern "C" {

typedef int16_t NPError;
typedef int16_t NPReason;
typedef unsigned char NPBool;
typedef char NPUTF8;
typedef char* NPMIMEType;
// Opaque: the browser hands out the same value for the same name, so identifiers are compared as
// pointers. The text behind one comes from NPN_UTF8FromIdentifier; the pointer itself must not be
// followed.
typedef void* NPIdentifier;
typedef void* NPRegion;

// NPError codes.
constexpr NPError NPERR_NO_ERROR = 0;
// Also what NPN_GetValue, NPN_SetValue and NPN_GetURL answer by themselves when the browser table
// has no such entry, so a caller cannot tell that case from a browser that answered 1.
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
// NP_GetEntryPoints answers this for a null table or one whose size is below kPluginFuncsSize, for
// instance 79 where 80 is needed; NP_Initialize answers it for a null table.
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
constexpr NPError NPERR_INVALID_PLUGIN_DIR_ERROR = 7;
// NP_Initialize answers this when the high byte of the browser's version, the major number, is not
// 0: 27 >> 8 is 0 and passes, 256 >> 8 is 1 and is refused.
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
constexpr NPError NPERR_INVALID_PARAM = 9;
constexpr NPError NPERR_INVALID_URL = 10;
constexpr NPError NPERR_FILE_NOT_FOUND = 11;
constexpr NPError NPERR_NO_DATA = 12;
constexpr NPError NPERR_STREAM_NOT_SEEKABLE = 13;

// NPP_New modes.
constexpr uint16_t NP_EMBED = 1;
constexpr uint16_t NP_FULL = 2;

// The instance handle: pdata belongs to the plug-in, ndata to the browser.
typedef struct _NPP {
    void* pdata;
    void* ndata;
} NPP_t;
// An NPP is a pointer to the browser's record, not the record, so what the plug-in stores in pdata
// is seen through the same handle in a later call.
typedef NPP_t* NPP;

// Records the module never looks into; only pointers to them pass through.
typedef struct _NPStream NPStream;
typedef struct _NPByteRange NPByteRange;
typedef struct _NPSavedData NPSavedData;
typedef struct _NPRect NPRect;
typedef struct _NPWindow NPWindow;
typedef struct _NPPrint NPPrint;
typedef struct _NPMenu NPMenu;

// Variables the browser asks the plug-in for (NPP_GetValue, NPN_SetValue).
typedef enum {
    // The numbers cross the module boundary, so they are written out and must stay as they are,
    // gaps included; a browser may also ask for a number that has no name here.
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    NPPVpluginWindowBool = 3,
    NPPVpluginTransparentBool = 4,
    NPPVjavaClass = 5,
    NPPVpluginWindowSize = 6,
    NPPVpluginTimerInterval = 7,
    NPPVpluginScriptableIID = 11,
    NPPVjavascriptPushCallerBool = 12,
    NPPVpluginKeepLibraryInMemory = 13,
    NPPVpluginNeedsXEmbed = 14,
    // value then points to an NPObject*; by NPAPI's rule the object is handed over with a
    // reference added for the browser, which releases it later.
    NPPVpluginScriptableNPObject = 15
} NPPVariable;

// Variables the plug-in asks the browser for (NPN_GetValue, NPP_SetValue).
typedef enum {
    NPNVxDisplay = 1,
    NPNVxtAppContext = 2,
    NPNVnetscapeWindow = 3,
    NPNVjavascriptEnabledBool = 4,
    NPNVasdEnabledBool = 5,
    NPNVisOfflineBool = 6,
    NPNVSupportsXEmbedBool = 14,
    // value receives an NPObject* that the browser has already retained for the plug-in, which
    // lets it go with NPN_ReleaseObject; the same holds for the element object that follows.
    NPNVWindowNPObject = 15,
    NPNVPluginElementNPObject = 16
} NPNVariable;

typedef enum {
    NPNURLVCookie = 501,
    NPNURLVProxy = 502
} NPNURLVariable;
typedef enum {
    NPFocusNext = 0,
    NPFocusPrevious = 1
} NPFocusDirection;
typedef enum {
    NPCoordinateSpacePlugin = 1,
    NPCoordinateSpaceWindow,
    NPCoordinateSpaceFlippedWindow,
    NPCoordinateSpaceScreen,
    NPCoordinateSpaceFlippedScreen
} NPCoordinateSpace;

// --- Scripting (npruntime) ---

typedef struct NPObject NPObject;
typedef struct NPClass NPClass;

typedef struct _NPString {
    // Not necessarily followed by a NUL: read UTF8Length bytes and no more, never up to a
    // terminator.
    const NPUTF8* UTF8Characters;
    uint32_t UTF8Length;  // bytes, not counting any NUL
} NPString;

typedef enum {
    NPVariantType_Void = 0,
    NPVariantType_Null = 1,
    NPVariantType_Bool = 2,
    NPVariantType_Int32 = 3,
    NPVariantType_Double = 4,
    NPVariantType_String = 5,
    NPVariantType_Object = 6
} NPVariantType;

typedef struct _NPVariant {
    // Read this first: only the member that matches it is valid, and for NPVariantType_Void and
    // NPVariantType_Null none is. Set both together, as a string or object tag over stale bytes
    // would have a release follow a wild pointer.
    NPVariantType type;
    // Starts at offset 8 in both Windows layouts, since doubleValue needs 8-byte alignment and
    // type takes 4 bytes plus 4 of padding. On 32-bit the largest member is 8 bytes, giving 16 in
    // all; on 64-bit NPString is 16, giving 24.
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
} NPVariant;

// Runs within NPN_CreateObject and returns storage that begins with an NPObject; the browser then
// fills in the header.
typedef NPObject*(NP_CALLBACK* NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
// Called when the last reference goes; storage made by allocate is given back here, so npobj is
// dead on return.
typedef void(NP_CALLBACK* NPDeallocateFunctionPtr)(NPObject* npobj);
// Called when the plug-in instance goes away while the object may still be referenced: the object
// stays allocated, but must no longer use the instance.
typedef void(NP_CALLBACK* NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool(NP_CALLBACK* NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
// args belongs to the caller and lasts for the call, so a string or object kept longer is copied
// or retained. On success the callee fills *result, and whatever it holds passes to the caller,
// who releases it.
typedef bool(NP_CALLBACK* NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name,
                                               const NPVariant* args, uint32_t argCount,
                                               NPVariant* result);
typedef bool(NP_CALLBACK* NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args,
                                                      uint32_t argCount, NPVariant* result);
typedef bool(NP_CALLBACK* NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool(NP_CALLBACK* NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name,
                                                    NPVariant* result);
typedef bool(NP_CALLBACK* NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name,
                                                    const NPVariant* value);
typedef bool(NP_CALLBACK* NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
// On success *value is an array of *count identifiers from NPN_MemAlloc, which the caller frees;
// the identifiers themselves are not freed.
typedef bool(NP_CALLBACK* NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value,
                                                    uint32_t* count);
typedef bool(NP_CALLBACK* NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args,
                                                  uint32_t argCount, NPVariant* result);

// Record version 3 includes enumerate and construct.
constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;

struct NPClass {
    // Tells the browser how many of the entries exist: it reads enumerate only from version 2 on
    // and construct from version 3 on, so a lower number hides them.
    uint32_t structVersion;
    // The first of 12 pointer entries, at offset 4 on 32-bit and 8 on 64-bit, where structVersion
    // is padded. That makes construct, the twelfth, land at 4 + 11 * 4 = 48 or 8 + 11 * 8 = 96.
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

// The object header: both fields are the browser's to set and count.
struct NPObject {
    // Calls on the object are dispatched through this class record. A plug-in object that begins
    // with an NPObject can be passed as an NPObject* and cast back, which holds only while the
    // header stays first.
    NPClass* _class;
    uint32_t referenceCount;
};

// --- The plug-in function table, which the plug-in fills ---

typedef NPError(NP_CALLBACK* NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode,
                                             int16_t argc, char* argn[], char* argv[],
                                             NPSavedData* saved);
typedef NPError(NP_CALLBACK* NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError(NP_CALLBACK* NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError(NP_CALLBACK* NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream,
                                                   NPBool seekable, uint16_t* stype);
typedef NPError(NP_CALLBACK* NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream,
                                                       NPReason reason);
typedef void(NP_CALLBACK* NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream,
                                                   const char* fname);
typedef int32_t(NP_CALLBACK* NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
// Answers how many of the len bytes were taken; a negative answer makes the browser end the stream
// with an error.
typedef int32_t(NP_CALLBACK* NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset,
                                               int32_t len, void* buffer);
typedef void(NP_CALLBACK* NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
typedef int16_t(NP_CALLBACK* NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void(NP_CALLBACK* NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason,
                                                void* notifyData);
// What value points to depends on variable: an NPBool for the window and transparent flags, a
// const char* for the name and description. Writing the wrong width overwrites the caller's
// memory.
typedef NPError(NP_CALLBACK* NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* value);
typedef NPError(NP_CALLBACK* NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef NPBool(NP_CALLBACK* NPP_GotFocusPtr)(NPP instance, NPFocusDirection direction);
typedef void(NP_CALLBACK* NPP_LostFocusPtr)(NPP instance);
typedef void(NP_CALLBACK* NPP_URLRedirectNotifyPtr)(NPP instance, const char* url, int32_t status,
                                                    void* notifyData);
// Takes no instance, like the entry after it, so it can run while no instance exists and has none
// to draw state from.
typedef NPError(NP_CALLBACK* NPP_ClearSiteDataPtr)(const char* site, uint64_t flags,
                                                   uint64_t maxAge);
// Answers an array ended by a null pointer, or null for no sites; the browser frees the strings
// and the array, so both come from NPN_MemAlloc.
typedef char**(NP_CALLBACK* NPP_GetSitesWithDataPtr)(void);

// From size through getsiteswithdata: the two words, padding up to pointer
// alignment and 19 pointer-sized entries, 80 bytes on 32-bit Windows and 160
// on 64-bit. Later NPAPI versions append entries this module does not offer.
typedef struct _NPPluginFuncs {
    // Carries a value both ways: NP_GetEntryPoints first reads how large the browser's table is,
    // then overwrites it with kPluginFuncsSize, so the check must come before the write.
    uint16_t size;
    uint16_t version;
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    // The twelfth entry, at 4 + 11 * 4 = 48 on 32-bit and 8 + 11 * 8 = 96 on 64-bit. It is set to
    // null but must keep its slot, or getvalue and those after it would be called through the
    // wrong pointers.
    void* javaClass;
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
    NPP_GotFocusPtr gotfocus;
    NPP_LostFocusPtr lostfocus;
    NPP_URLRedirectNotifyPtr urlredirectnotify;
    NPP_ClearSiteDataPtr clearsitedata;
    NPP_GetSitesWithDataPtr getsiteswithdata;
} NPPluginFuncs;

// --- The browser function table, which the browser fills ---

typedef NPError(NP_CALLBACK* NPN_GetURLProcPtr)(NPP instance, const char* url, const char* window);
typedef NPError(NP_CALLBACK* NPN_PostURLProcPtr)(NPP instance, const char* url, const char* window,
                                                 uint32_t len, const char* buf, NPBool file);
typedef NPError(NP_CALLBACK* NPN_RequestReadProcPtr)(NPStream* stream, NPByteRange* rangeList);
typedef NPError(NP_CALLBACK* NPN_NewStreamProcPtr)(NPP instance, NPMIMEType type,
                                                   const char* window, NPStream** stream);
typedef int32_t(NP_CALLBACK* NPN_WriteProcPtr)(NPP instance, NPStream* stream, int32_t len,
                                               void* buffer);
typedef NPError(NP_CALLBACK* NPN_DestroyStreamProcPtr)(NPP instance, NPStream* stream,
                                                       NPReason reason);
typedef void(NP_CALLBACK* NPN_StatusProcPtr)(NPP instance, const char* message);
typedef const char*(NP_CALLBACK* NPN_UserAgentProcPtr)(NPP instance);
// Takes 32 bits even in a 64-bit build, so a larger size must be refused before the call rather
// than cut. Memory that the other side is to free comes from here, as memfree need not match
// malloc or new.
typedef void*(NP_CALLBACK* NPN_MemAllocProcPtr)(uint32_t size);
typedef void(NP_CALLBACK* NPN_MemFreeProcPtr)(void* ptr);
typedef uint32_t(NP_CALLBACK* NPN_MemFlushProcPtr)(uint32_t size);
typedef void(NP_CALLBACK* NPN_ReloadPluginsProcPtr)(NPBool reloadPages);
typedef void*(NP_CALLBACK* NPN_GetJavaEnvProcPtr)(void);
typedef void*(NP_CALLBACK* NPN_GetJavaPeerProcPtr)(NPP instance);
// notifyData comes back unchanged through the plug-in's urlnotify entry, which is how one request
// is told from others to the same URL.
typedef NPError(NP_CALLBACK* NPN_GetURLNotifyProcPtr)(NPP instance, const char* url,
                                                      const char* window, void* notifyData);
typedef NPError(NP_CALLBACK* NPN_PostURLNotifyProcPtr)(NPP instance, const char* url,
                                                       const char* window, uint32_t len,
                                                       const char* buf, NPBool file,
                                                       void* notifyData);
typedef NPError(NP_CALLBACK* NPN_GetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef NPError(NP_CALLBACK* NPN_SetValueProcPtr)(NPP instance, NPPVariable variable, void* value);
typedef void(NP_CALLBACK* NPN_InvalidateRectProcPtr)(NPP instance, NPRect* rect);
typedef void(NP_CALLBACK* NPN_InvalidateRegionProcPtr)(NPP instance, NPRegion region);
typedef void(NP_CALLBACK* NPN_ForceRedrawProcPtr)(NPP instance);
typedef NPIdentifier(NP_CALLBACK* NPN_GetStringIdentifierProcPtr)(const NPUTF8* name);
typedef void(NP_CALLBACK* NPN_GetStringIdentifiersProcPtr)(const NPUTF8** names, int32_t nameCount,
                                                           NPIdentifier* identifiers);
typedef NPIdentifier(NP_CALLBACK* NPN_GetIntIdentifierProcPtr)(int32_t intid);
typedef bool(NP_CALLBACK* NPN_IdentifierIsStringProcPtr)(NPIdentifier identifier);
// The text is the caller's to free with NPN_MemFree; null comes back for an identifier that stands
// for an integer.
typedef NPUTF8*(NP_CALLBACK* NPN_UTF8FromIdentifierProcPtr)(NPIdentifier identifier);
typedef int32_t(NP_CALLBACK* NPN_IntFromIdentifierProcPtr)(NPIdentifier identifier);
// The object starts with one reference, owned by the caller, so a matching NPN_ReleaseObject is
// due even when no one else retained it.
typedef NPObject*(NP_CALLBACK* NPN_CreateObjectProcPtr)(NPP npp, NPClass* aClass);
typedef NPObject*(NP_CALLBACK* NPN_RetainObjectProcPtr)(NPObject* obj);
typedef void(NP_CALLBACK* NPN_ReleaseObjectProcPtr)(NPObject* obj);
typedef bool(NP_CALLBACK* NPN_InvokeProcPtr)(NPP npp, NPObject* obj, NPIdentifier methodName,
                                             const NPVariant* args, uint32_t argCount,
                                             NPVariant* result);
typedef bool(NP_CALLBACK* NPN_InvokeDefaultProcPtr)(NPP npp, NPObject* obj, const NPVariant* args,
                                                    uint32_t argCount, NPVariant* result);
typedef bool(NP_CALLBACK* NPN_EvaluateProcPtr)(NPP npp, NPObject* obj, NPString* script,
                                               NPVariant* result);
typedef bool(NP_CALLBACK* NPN_GetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                                  NPVariant* result);
typedef bool(NP_CALLBACK* NPN_SetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                                  const NPVariant* value);
typedef bool(NP_CALLBACK* NPN_RemovePropertyProcPtr)(NPP npp, NPObject* obj,
                                                     NPIdentifier propertyName);
typedef bool(NP_CALLBACK* NPN_HasPropertyProcPtr)(NPP npp, NPObject* obj,
                                                  NPIdentifier propertyName);
typedef bool(NP_CALLBACK* NPN_HasMethodProcPtr)(NPP npp, NPObject* obj, NPIdentifier methodName);
// Lets go of the string or object held in the variant, not of the NPVariant record, which stays
// the caller's.
typedef void(NP_CALLBACK* NPN_ReleaseVariantValueProcPtr)(NPVariant* variant);
typedef void(NP_CALLBACK* NPN_SetExceptionProcPtr)(NPObject* obj, const NPUTF8* message);
typedef void(NP_CALLBACK* NPN_PushPopupsEnabledStateProcPtr)(NPP npp, NPBool enabled);
typedef void(NP_CALLBACK* NPN_PopPopupsEnabledStateProcPtr)(NPP npp);
typedef bool(NP_CALLBACK* NPN_EnumerateProcPtr)(NPP npp, NPObject* obj, NPIdentifier** identifier,
                                                uint32_t* count);
// Meant for threads other than the main one: it queues func to run on the main thread. func has no
// NP_CALLBACK in its type and so takes the compiler's default convention, normally cdecl.
typedef void(NP_CALLBACK* NPN_PluginThreadAsyncCallProcPtr)(NPP instance, void (*func)(void*),
                                                            void* userData);
typedef bool(NP_CALLBACK* NPN_ConstructProcPtr)(NPP npp, NPObject* obj, const NPVariant* args,
                                                uint32_t argCount, NPVariant* result);
// *value is *len bytes allocated by the browser, not to be counted on to end in a NUL; the caller
// frees it with NPN_MemFree.
typedef NPError(NP_CALLBACK* NPN_GetValueForURLPtr)(NPP npp, NPNURLVariable variable,
                                                    const char* url, char** value, uint32_t* len);
typedef NPError(NP_CALLBACK* NPN_SetValueForURLPtr)(NPP npp, NPNURLVariable variable,
                                                    const char* url, const char* value,
                                                    uint32_t len);
typedef NPError(NP_CALLBACK* NPN_GetAuthenticationInfoPtr)(NPP npp, const char* protocol,
                                                           const char* host, int32_t port,
                                                           const char* scheme, const char* realm,
                                                           char** username, uint32_t* ulen,
                                                           char** password, uint32_t* plen);
// interval is in milliseconds; with repeat 0 the timer fires once. The answer is the id that
// unscheduletimer takes to stop it.
typedef uint32_t(NP_CALLBACK* NPN_ScheduleTimerPtr)(NPP instance, uint32_t interval, NPBool repeat,
                                                    void (*timerFunc)(NPP npp, uint32_t timerID));
typedef void(NP_CALLBACK* NPN_UnscheduleTimerPtr)(NPP instance, uint32_t timerID);
typedef NPError(NP_CALLBACK* NPN_PopUpContextMenuPtr)(NPP instance, NPMenu* menu);
typedef NPBool(NP_CALLBACK* NPN_ConvertPointPtr)(NPP instance, double sourceX, double sourceY,
                                                 NPCoordinateSpace sourceSpace, double* destX,
                                                 double* destY, NPCoordinateSpace destSpace);

// The leading size and version words (padded to pointer alignment) and the 52
// pointer-sized entries from geturl through convertpoint: 212 bytes on 32-bit
// Windows and 424 on 64-bit, the part the module copies.
// Browsers of later NPAPI versions append more entries behind convertpoint.
typedef struct _NPNetscapeFuncs {
    // The browser's own count of bytes in its table. SetNetscapeFuncs copies no further than this,
    // so a table that ends early yields null for the entries beyond.
    uint16_t size;
    // Major number in the high byte, minor in the low one; NP_Initialize tests the high byte
    // alone, so a newer minor number is accepted.
    uint16_t version;
    NPN_GetURLProcPtr geturl;
    NPN_PostURLProcPtr posturl;
    NPN_RequestReadProcPtr requestread;
    NPN_NewStreamProcPtr newstream;
    NPN_WriteProcPtr write;
    NPN_DestroyStreamProcPtr destroystream;
    NPN_StatusProcPtr status;
    NPN_UserAgentProcPtr uagent;
    // Ninth entry: 4 + 8 * 4 = 36 on 32-bit, 8 + 8 * 8 = 72 on 64-bit. The order of these fields
    // is the interface, so entries may not be added, removed or moved before convertpoint.
    NPN_MemAllocProcPtr memalloc;
    NPN_MemFreeProcPtr memfree;
    NPN_MemFlushProcPtr memflush;
    NPN_ReloadPluginsProcPtr reloadplugins;
    NPN_GetJavaEnvProcPtr getJavaEnv;
    NPN_GetJavaPeerProcPtr getJavaPeer;
    NPN_GetURLNotifyProcPtr geturlnotify;
    NPN_PostURLNotifyProcPtr posturlnotify;
    NPN_GetValueProcPtr getvalue;
    NPN_SetValueProcPtr setvalue;
    NPN_InvalidateRectProcPtr invalidaterect;
    NPN_InvalidateRegionProcPtr invalidateregion;
    NPN_ForceRedrawProcPtr forceredraw;
    NPN_GetStringIdentifierProcPtr getstringidentifier;
    NPN_GetStringIdentifiersProcPtr getstringidentifiers;
    NPN_GetIntIdentifierProcPtr getintidentifier;
    NPN_IdentifierIsStringProcPtr identifierisstring;
    NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
    NPN_IntFromIdentifierProcPtr intfromidentifier;
    NPN_CreateObjectProcPtr createobject;
    // May be null in the module's copy when the browser's table is short; zidav::BrowserCanRetain
    // asks for exactly this entry.
    NPN_RetainObjectProcPtr retainobject;
    NPN_ReleaseObjectProcPtr releaseobject;
    NPN_InvokeProcPtr invoke;
    NPN_InvokeDefaultProcPtr invokeDefault;
    NPN_EvaluateProcPtr evaluate;
    NPN_GetPropertyProcPtr getproperty;
    NPN_SetPropertyProcPtr setproperty;
    NPN_RemovePropertyProcPtr removeproperty;
    NPN_HasPropertyProcPtr hasproperty;
    NPN_HasMethodProcPtr hasmethod;
    NPN_ReleaseVariantValueProcPtr releasevariantvalue;
    NPN_SetExceptionProcPtr setexception;
    NPN_PushPopupsEnabledStateProcPtr pushpopupsenabledstate;
    NPN_PopPopupsEnabledStateProcPtr poppopupsenabledstate;
    NPN_EnumerateProcPtr enumerate;
    NPN_PluginThreadAsyncCallProcPtr pluginthreadasynccall;
    NPN_ConstructProcPtr construct;
    NPN_GetValueForURLPtr getvalueforurl;
    NPN_SetValueForURLPtr setvalueforurl;
    NPN_GetAuthenticationInfoPtr getauthenticationinfo;
    NPN_ScheduleTimerPtr scheduletimer;
    NPN_UnscheduleTimerPtr unscheduletimer;
    NPN_PopUpContextMenuPtr popupcontextmenu;
    // The 52nd entry, at 4 + 51 * 4 = 208 on 32-bit and 8 + 51 * 8 = 416 on 64-bit. A field added
    // behind it would raise kNetscapeFuncsCopySize and with it the number of bytes taken from the
    // browser.
    NPN_ConvertPointPtr convertpoint;
} NPNetscapeFuncs;

// The three exports of a Windows plug-in, as the browser looks them up.
typedef NPError(NP_EXPORT_CALL* NP_GetEntryPointsFunc)(NPPluginFuncs* pluginFuncs);
typedef NPError(NP_EXPORT_CALL* NP_InitializeFunc)(NPNetscapeFuncs* browserFuncs);
typedef NPError(NP_EXPORT_CALL* NP_ShutdownFunc)(void);

}  // extern "C"

// Sizes of the two tables in this build, whatever its layout: the entry-point
// table is exactly this size, the copy of the browser table this long.
constexpr uint16_t kPluginFuncsSize = static_cast<uint16_t>(sizeof(NPPluginFuncs));
// Used for the allocation, the clearing and the upper bound of the copy alike, so the three agree
// if the table grows.
constexpr std::size_t kNetscapeFuncsCopySize = sizeof(NPNetscapeFuncs);

#if defined(_WIN32) && defined(__i386__)
// The 32-bit layout that browsers built by other compilers rely on.
static_assert(sizeof(NPPluginFuncs) == 80, "NPPluginFuncs: size through getsiteswithdata");
// Size alone would not notice two entries swapped, as all are pointers; these fixed offsets would,
// for the entries they name.
static_assert(offsetof(NPPluginFuncs, newp) == 4 && offsetof(NPPluginFuncs, javaClass) == 48 &&
                  offsetof(NPPluginFuncs, getvalue) == 52 &&
                  offsetof(NPPluginFuncs, getsiteswithdata) == 76,
              "NPPluginFuncs entry offsets");
static_assert(sizeof(NPNetscapeFuncs) == 212,
              "NPNetscapeFuncs: size, version, geturl .. convertpoint");
// The offsets checked from here are those of the entries that the wrappers in npn_gate.cpp call,
// plus the last one: a shift before them would make a wrapper call another function.
static_assert(offsetof(NPNetscapeFuncs, geturl) == 4, "geturl");
static_assert(offsetof(NPNetscapeFuncs, memalloc) == 36, "memalloc");
static_assert(offsetof(NPNetscapeFuncs, memfree) == 40, "memfree");
static_assert(offsetof(NPNetscapeFuncs, getvalue) == 68, "getvalue");
static_assert(offsetof(NPNetscapeFuncs, setvalue) == 72, "setvalue");
static_assert(offsetof(NPNetscapeFuncs, utf8fromidentifier) == 104, "utf8fromidentifier");
static_assert(offsetof(NPNetscapeFuncs, createobject) == 112, "createobject");
static_assert(offsetof(NPNetscapeFuncs, retainobject) == 116, "retainobject");
static_assert(offsetof(NPNetscapeFuncs, releaseobject) == 120, "releaseobject");
static_assert(offsetof(NPNetscapeFuncs, convertpoint) == 208, "convertpoint");
static_assert(sizeof(NPClass) == 52 && offsetof(NPClass, construct) == 48,
              "NPClass, structVersion 3");
static_assert(sizeof(NPObject) == 8, "NPObject header");
static_assert(sizeof(NPString) == 8, "NPString");
// 16 holds because a double is aligned to 8 bytes on 32-bit Windows; with 4-byte alignment, as on
// 32-bit Linux, value would sit at offset 4 and the record would take 12 bytes.
static_assert(sizeof(NPVariant) == 16 && offsetof(NPVariant, value) == 8, "NPVariant");
static_assert(sizeof(NPP_t) == 8, "NPP_t");
static_assert(sizeof(NPBool) == 1 && sizeof(NPError) == 2, "NPBool, NPError");
#elif defined(_WIN64) || defined(__x86_64__)
// The 64-bit layout (64-bit Windows browsers; the same on x86-64 Linux, so the
// native build checks it too): pointer-sized entries, the two leading words
// padded to 8 bytes, 32-bit fields before a pointer padded likewise.
static_assert(sizeof(void*) == 8, "pointer-sized entries");
static_assert(sizeof(NPPluginFuncs) == 160, "NPPluginFuncs: size through getsiteswithdata");
static_assert(offsetof(NPPluginFuncs, version) == 2 && offsetof(NPPluginFuncs, newp) == 8 &&
                  offsetof(NPPluginFuncs, javaClass) == 96 &&
                  offsetof(NPPluginFuncs, getvalue) == 104 &&
                  offsetof(NPPluginFuncs, getsiteswithdata) == 152,
              "NPPluginFuncs entry offsets");
static_assert(sizeof(NPNetscapeFuncs) == 424,
              "NPNetscapeFuncs: size, version, geturl .. convertpoint");
static_assert(offsetof(NPNetscapeFuncs, geturl) == 8, "geturl");
static_assert(offsetof(NPNetscapeFuncs, memalloc) == 72, "memalloc");
static_assert(offsetof(NPNetscapeFuncs, memfree) == 80, "memfree");
static_assert(offsetof(NPNetscapeFuncs, getvalue) == 136, "getvalue");
static_assert(offsetof(NPNetscapeFuncs, setvalue) == 144, "setvalue");
static_assert(offsetof(NPNetscapeFuncs, utf8fromidentifier) == 208, "utf8fromidentifier");
static_assert(offsetof(NPNetscapeFuncs, createobject) == 224, "createobject");
static_assert(offsetof(NPNetscapeFuncs, retainobject) == 232, "retainobject");
static_assert(offsetof(NPNetscapeFuncs, releaseobject) == 240, "releaseobject");
static_assert(offsetof(NPNetscapeFuncs, convertpoint) == 416, "convertpoint");
static_assert(sizeof(NPClass) == 104 && offsetof(NPClass, allocate) == 8 &&
                  offsetof(NPClass, construct) == 96,
              "NPClass, structVersion 3");
static_assert(sizeof(NPObject) == 16 && offsetof(NPObject, referenceCount) == 8, "NPObject header");
static_assert(sizeof(NPString) == 16 && offsetof(NPString, UTF8Length) == 8, "NPString");
static_assert(sizeof(NPVariant) == 24 && offsetof(NPVariant, value) == 8, "NPVariant");
static_assert(sizeof(NPP_t) == 16, "NPP_t");
static_assert(sizeof(NPBool) == 1 && sizeof(NPError) == 2, "NPBool, NPError");
#endif
