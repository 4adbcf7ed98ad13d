// Our own declarations of the published NPAPI and npruntime interface: the
// types, values and function-table layouts a browser passes across the
// module boundary. Layouts follow the published ABI and are asserted below
// for 32- and 64-bit builds. Only the browser glue and the test host see them.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define NP_CALLBACK __cdecl
#define NP_OSCALL __stdcall
#else
#define NP_CALLBACK
#define NP_OSCALL
#endif

extern "C" {

using NPError = std::int16_t;
using NPReason = std::int16_t;
using NPBool = unsigned char;
using NPMIMEType = char*;
using NPUTF8 = char;
using NPIdentifier = void*;

// NPError values.
constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
constexpr NPError NPERR_INVALID_PLUGIN_DIR_ERROR = 7;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
constexpr NPError NPERR_INVALID_PARAM = 9;

constexpr std::uint16_t NP_VERSION_MAJOR = 0;
constexpr std::uint16_t NP_VERSION_MINOR = 22;
constexpr std::uint16_t NP_EMBED = 1;
constexpr std::uint16_t NP_FULL = 2;

struct NPP_t {
  void* pdata;  // the plug-in's instance data
  void* ndata;  // the browser's
};
using NPP = NPP_t*;

struct NPRect {
  std::uint16_t top, left, bottom, right;
};

enum NPWindowType { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 };

struct NPWindow {
  void* window;  // HWND on Windows, an X window id on Unix
  std::int32_t x, y;
  std::uint32_t width, height;
  NPRect clipRect;
#if !defined(_WIN32)
  void* ws_info;  // Unix only
#endif
  NPWindowType type;
};

struct NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  std::uint32_t end;
  std::uint32_t lastmodified;
  void* notifyData;
  const char* headers;
};

struct NPSavedData {
  std::int32_t len;
  void* buf;
};

struct NPByteRange;
struct NPPrint;
using NPRegion = void*;

enum NPPVariable {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginWindowBool = 3,
  NPPVpluginTransparentBool = 4,
  NPPVpluginWindowSize = 6,
  NPPVpluginTimerInterval = 7,
  NPPVpluginNeedsXEmbed = 14,
  NPPVpluginScriptableNPObject = 15,
};

enum NPNVariable {
  NPNVxDisplay = 1,
  NPNVxtAppContext = 2,
  NPNVnetscapeWindow = 3,
  NPNVjavascriptEnabledBool = 4,
  NPNVasdEnabledBool = 5,
  NPNVisOfflineBool = 6,
  NPNVToolkit = 13,
  NPNVSupportsXEmbedBool = 14,
  NPNVWindowNPObject = 15,
  NPNVPluginElementNPObject = 16,
};

// npruntime.
struct NPClass;
struct NPObject {
  NPClass* _class;
  std::uint32_t referenceCount;
};

struct NPString {
  const NPUTF8* UTF8Characters;
  std::uint32_t UTF8Length;
};

enum NPVariantType {
  NPVariantType_Void = 0,
  NPVariantType_Null = 1,
  NPVariantType_Bool = 2,
  NPVariantType_Int32 = 3,
  NPVariantType_Double = 4,
  NPVariantType_String = 5,
  NPVariantType_Object = 6,
};

struct NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    std::int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
};

using NPAllocateFunctionPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPDeallocateFunctionPtr = void (*)(NPObject* npobj);
using NPInvalidateFunctionPtr = void (*)(NPObject* npobj);
using NPHasMethodFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPInvokeFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                     std::uint32_t argCount, NPVariant* result);
using NPInvokeDefaultFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args,
                                            std::uint32_t argCount, NPVariant* result);
using NPHasPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPGetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, NPVariant* result);
using NPSetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
using NPRemovePropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPEnumerationFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier** value, std::uint32_t* count);
using NPConstructFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args, std::uint32_t argCount,
                                        NPVariant* result);

constexpr std::uint32_t NP_CLASS_STRUCT_VERSION_CTOR = 3;

struct NPClass {
  std::uint32_t structVersion;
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

// Plug-in side function table (NPP_*).
using NPP_NewProcPtr = NPError(NP_CALLBACK*)(NPMIMEType pluginType, NPP instance, std::uint16_t mode,
                                             std::int16_t argc, char* argn[], char* argv[],
                                             NPSavedData* saved);
using NPP_DestroyProcPtr = NPError(NP_CALLBACK*)(NPP instance, NPSavedData** save);
using NPP_SetWindowProcPtr = NPError(NP_CALLBACK*)(NPP instance, NPWindow* window);
using NPP_NewStreamProcPtr = NPError(NP_CALLBACK*)(NPP instance, NPMIMEType type, NPStream* stream,
                                                   NPBool seekable, std::uint16_t* stype);
using NPP_DestroyStreamProcPtr = NPError(NP_CALLBACK*)(NPP instance, NPStream* stream, NPReason reason);
using NPP_StreamAsFileProcPtr = void(NP_CALLBACK*)(NPP instance, NPStream* stream, const char* fname);
using NPP_WriteReadyProcPtr = std::int32_t(NP_CALLBACK*)(NPP instance, NPStream* stream);
using NPP_WriteProcPtr = std::int32_t(NP_CALLBACK*)(NPP instance, NPStream* stream, std::int32_t offset,
                                                    std::int32_t len, void* buffer);
using NPP_PrintProcPtr = void(NP_CALLBACK*)(NPP instance, NPPrint* platformPrint);
using NPP_HandleEventProcPtr = std::int16_t(NP_CALLBACK*)(NPP instance, void* event);
using NPP_URLNotifyProcPtr = void(NP_CALLBACK*)(NPP instance, const char* url, NPReason reason,
                                                void* notifyData);
using NPP_GetValueProcPtr = NPError(NP_CALLBACK*)(NPP instance, NPPVariable variable, void* value);
using NPP_SetValueProcPtr = NPError(NP_CALLBACK*)(NPP instance, NPNVariable variable, void* value);
using NPP_GenericProcPtr = void(NP_CALLBACK*)();

struct NPPluginFuncs {
  std::uint16_t size;
  std::uint16_t version;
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
  void* javaClass;
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
  // Later additions; a table that stops before them is still valid.
  NPP_GenericProcPtr gotfocus;
  NPP_GenericProcPtr lostfocus;
  NPP_GenericProcPtr urlredirectnotify;
  NPP_GenericProcPtr clearsitedata;
  NPP_GenericProcPtr getsiteswithdata;
  NPP_GenericProcPtr didComposite;
};

// Browser side function table (NPN_*), in its published order.
using NPN_GenericProcPtr = void(NP_CALLBACK*)();
using NPN_UserAgentProcPtr = const char*(NP_CALLBACK*)(NPP instance);
using NPN_MemAllocProcPtr = void*(NP_CALLBACK*)(std::uint32_t size);
using NPN_MemFreeProcPtr = void(NP_CALLBACK*)(void* ptr);
using NPN_GetValueProcPtr = NPError(NP_CALLBACK*)(NPP instance, NPNVariable variable, void* value);
using NPN_SetValueProcPtr = NPError(NP_CALLBACK*)(NPP instance, NPPVariable variable, void* value);
using NPN_GetStringIdentifierProcPtr = NPIdentifier(NP_CALLBACK*)(const NPUTF8* name);
using NPN_GetStringIdentifiersProcPtr = void(NP_CALLBACK*)(const NPUTF8** names, std::int32_t nameCount,
                                                          NPIdentifier* identifiers);
using NPN_GetIntIdentifierProcPtr = NPIdentifier(NP_CALLBACK*)(std::int32_t intid);
using NPN_IdentifierIsStringProcPtr = bool(NP_CALLBACK*)(NPIdentifier identifier);
using NPN_UTF8FromIdentifierProcPtr = NPUTF8*(NP_CALLBACK*)(NPIdentifier identifier);
using NPN_IntFromIdentifierProcPtr = std::int32_t(NP_CALLBACK*)(NPIdentifier identifier);
using NPN_CreateObjectProcPtr = NPObject*(NP_CALLBACK*)(NPP npp, NPClass* aClass);
using NPN_RetainObjectProcPtr = NPObject*(NP_CALLBACK*)(NPObject* obj);
using NPN_ReleaseObjectProcPtr = void(NP_CALLBACK*)(NPObject* obj);
using NPN_InvokeProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, NPIdentifier methodName,
                                             const NPVariant* args, std::uint32_t argCount, NPVariant* result);
using NPN_InvokeDefaultProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, const NPVariant* args,
                                                    std::uint32_t argCount, NPVariant* result);
using NPN_EvaluateProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
using NPN_GetPropertyProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                                  NPVariant* result);
using NPN_SetPropertyProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                                  const NPVariant* value);
using NPN_RemovePropertyProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, NPIdentifier propertyName);
using NPN_HasPropertyProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, NPIdentifier propertyName);
using NPN_HasMethodProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, NPIdentifier propertyName);
using NPN_ReleaseVariantValueProcPtr = void(NP_CALLBACK*)(NPVariant* variant);
using NPN_SetExceptionProcPtr = void(NP_CALLBACK*)(NPObject* obj, const NPUTF8* message);
using NPN_EnumerateProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, NPIdentifier** identifier,
                                                std::uint32_t* count);
using NPN_ConstructProcPtr = bool(NP_CALLBACK*)(NPP npp, NPObject* obj, const NPVariant* args,
                                                std::uint32_t argCount, NPVariant* result);

struct NPNetscapeFuncs {
  std::uint16_t size;
  std::uint16_t version;
  NPN_GenericProcPtr geturl;
  NPN_GenericProcPtr posturl;
  NPN_GenericProcPtr requestread;
  NPN_GenericProcPtr newstream;
  NPN_GenericProcPtr write;
  NPN_GenericProcPtr destroystream;
  NPN_GenericProcPtr status;
  NPN_UserAgentProcPtr uagent;
  NPN_MemAllocProcPtr memalloc;
  NPN_MemFreeProcPtr memfree;
  NPN_GenericProcPtr memflush;
  NPN_GenericProcPtr reloadplugins;
  NPN_GenericProcPtr getJavaEnv;
  NPN_GenericProcPtr getJavaPeer;
  NPN_GenericProcPtr geturlnotify;
  NPN_GenericProcPtr posturlnotify;
  NPN_GetValueProcPtr getvalue;
  NPN_SetValueProcPtr setvalue;
  NPN_GenericProcPtr invalidaterect;
  NPN_GenericProcPtr invalidateregion;
  NPN_GenericProcPtr forceredraw;
  NPN_GetStringIdentifierProcPtr getstringidentifier;
  NPN_GetStringIdentifiersProcPtr getstringidentifiers;
  NPN_GetIntIdentifierProcPtr getintidentifier;
  NPN_IdentifierIsStringProcPtr identifierisstring;
  NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
  NPN_IntFromIdentifierProcPtr intfromidentifier;
  NPN_CreateObjectProcPtr createobject;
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
  NPN_GenericProcPtr pushpopupsenabledstate;
  NPN_GenericProcPtr poppopupsenabledstate;
  NPN_EnumerateProcPtr enumerate;
  NPN_GenericProcPtr pluginthreadasynccall;
  NPN_ConstructProcPtr construct;
  NPN_GenericProcPtr getvalueforurl;
  NPN_GenericProcPtr setvalueforurl;
  NPN_GenericProcPtr getauthenticationinfo;
  NPN_GenericProcPtr scheduletimer;
  NPN_GenericProcPtr unscheduletimer;
  NPN_GenericProcPtr popupcontextmenu;
  NPN_GenericProcPtr convertpoint;
  NPN_GenericProcPtr handleevent;
  NPN_GenericProcPtr unfocusinstance;
  NPN_GenericProcPtr urlredirectresponse;
  NPN_GenericProcPtr initasyncsurface;
  NPN_GenericProcPtr finalizeasyncsurface;
  NPN_GenericProcPtr setcurrentasyncsurface;
};

// The module's exports.
#if defined(_WIN32)
using NP_GetEntryPointsFunc = NPError(NP_OSCALL*)(NPPluginFuncs* pFuncs);
using NP_InitializeFunc = NPError(NP_OSCALL*)(NPNetscapeFuncs* bFuncs);
#else
using NP_GetEntryPointsFunc = NPError (*)(NPPluginFuncs* pFuncs);
using NP_InitializeFunc = NPError (*)(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs);
using NP_GetMIMEDescriptionFunc = const char* (*)();
using NP_GetValueFunc = NPError (*)(void* future, NPPVariable variable, void* value);
#endif
using NP_ShutdownFunc = NPError(NP_OSCALL*)();

}  // extern "C"

// Published layouts.
namespace np_layout {
constexpr std::size_t kPtr = sizeof(void*);
static_assert(sizeof(NPP_t) == 2 * kPtr);
static_assert(sizeof(NPObject) == 2 * kPtr);
static_assert(offsetof(NPObject, referenceCount) == kPtr);
static_assert(sizeof(NPString) == 2 * kPtr);
static_assert(kPtr == 4 ? sizeof(NPVariant) == 16 && offsetof(NPVariant, value) == 8
                        : sizeof(NPVariant) == 24 && offsetof(NPVariant, value) == 8);
static_assert(sizeof(NPClass) == (kPtr == 4 ? 52 : 104));
static_assert(offsetof(NPClass, allocate) == kPtr);
static_assert(offsetof(NPClass, construct) == 12 * kPtr);
static_assert(offsetof(NPPluginFuncs, newp) == (kPtr == 4 ? 4 : 8));
static_assert(offsetof(NPPluginFuncs, javaClass) == offsetof(NPPluginFuncs, newp) + 11 * kPtr);
static_assert(offsetof(NPPluginFuncs, gotfocus) == (kPtr == 4 ? 60 : 120));
static_assert(offsetof(NPNetscapeFuncs, geturl) == (kPtr == 4 ? 4 : 8));
static_assert(offsetof(NPNetscapeFuncs, uagent) == offsetof(NPNetscapeFuncs, geturl) + 7 * kPtr);
static_assert(offsetof(NPNetscapeFuncs, getstringidentifier) == offsetof(NPNetscapeFuncs, geturl) + 21 * kPtr);
static_assert(offsetof(NPNetscapeFuncs, createobject) == offsetof(NPNetscapeFuncs, geturl) + 27 * kPtr);
static_assert(offsetof(NPNetscapeFuncs, setexception) == offsetof(NPNetscapeFuncs, geturl) + 39 * kPtr);
static_assert(offsetof(NPNetscapeFuncs, getvalueforurl) == (kPtr == 4 ? 184 : 368));
static_assert(kPtr == 4 ? sizeof(NPWindow) == 32 : sizeof(NPWindow) == 48);
}  // namespace np_layout

// Byte sizes of the table prefixes the module requires: the plug-in table up
// to setvalue, the browser table up to construct.
constexpr std::uint16_t kMinPluginFuncsSize = static_cast<std::uint16_t>(offsetof(NPPluginFuncs, gotfocus));
constexpr std::uint16_t kMinNetscapeFuncsSize = static_cast<std::uint16_t>(offsetof(NPNetscapeFuncs, getvalueforurl));
