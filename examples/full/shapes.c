/* Zelto Shapes: the COM server of the full example. The setup registers
   it (DllRegisterServer) after placing it, the uninstaller unregisters it
   before removing it. Its one class makes objects that know only
   IUnknown, which is enough for CoCreateInstance to show the
   registration works. */
#define COBJMACROS
#include <windows.h>
#include <objbase.h>
#include <olectl.h>
#include <wchar.h>

/* An in-process COM server for one class. DllGetClassObject hands out a single static class
   factory, and its CreateInstance allocates Shape objects on the process heap that answer only
   IUnknown. The objects counter counts live shapes plus server locks, and DllCanUnloadNow allows
   unloading only when it is zero. DllMain keeps the module handle so that DllRegisterServer can
   write the DLL's own path under HKLM; DllUnregisterServer deletes the class and ProgID trees. */
static const CLSID ShapesClass = {0x6b1c2e3a, 0x5d4f, 0x4a8b, {0x9c, 0x7e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d, 0x6e}};
static const wchar_t ClassKey[] = L"Software\\Classes\\CLSID\\{6B1C2E3A-5D4F-4A8B-9C7E-1F2A3B4C5D6E}";
static const wchar_t ServerKey[] = L"Software\\Classes\\CLSID\\{6B1C2E3A-5D4F-4A8B-9C7E-1F2A3B4C5D6E}\\InprocServer32";
static const wchar_t ProgIdKey[] = L"Software\\Classes\\ZeltoExamples.Shapes";
static const wchar_t ProgIdClassKey[] = L"Software\\Classes\\ZeltoExamples.Shapes\\CLSID";

static HMODULE self;
static LONG objects;

/* IUnknown must stay the first member: the methods cast the IUnknown pointer they receive back to
   Shape. */
typedef struct {
    IUnknown unknown;
    LONG references;
} Shape;

static HRESULT STDMETHODCALLTYPE ShapeQueryInterface(IUnknown* unknown, REFIID iid, void** out)
{
    if (!IsEqualIID(iid, &IID_IUnknown)) {
        *out = NULL;
        return E_NOINTERFACE;
    }
    *out = unknown;
    IUnknown_AddRef(unknown);
    return S_OK;
}

static ULONG STDMETHODCALLTYPE ShapeAddRef(IUnknown* unknown)
{
    return (ULONG)InterlockedIncrement(&((Shape*)unknown)->references);
}

static ULONG STDMETHODCALLTYPE ShapeRelease(IUnknown* unknown)
{
    /* The last release frees the shape and lowers the server's count, which DllCanUnloadNow reads. */
    LONG left = InterlockedDecrement(&((Shape*)unknown)->references);
    if (left == 0) {
        HeapFree(GetProcessHeap(), 0, unknown);
        InterlockedDecrement(&objects);
    }
    return (ULONG)left;
}

static IUnknownVtbl shapeMethods = {ShapeQueryInterface, ShapeAddRef, ShapeRelease};

static HRESULT STDMETHODCALLTYPE FactoryQueryInterface(IClassFactory* factory, REFIID iid, void** out)
{
    if (!IsEqualIID(iid, &IID_IUnknown) && !IsEqualIID(iid, &IID_IClassFactory)) {
        *out = NULL;
        return E_NOINTERFACE;
    }
    *out = factory;
    return S_OK;
}

static ULONG STDMETHODCALLTYPE FactoryAddRef(IClassFactory* factory)
{
    (void)factory;
    /* The factory is a static that is never freed, so its counts are fixed values, and
       FactoryQueryInterface hands it out without AddRef. */
    return 2;
}

static ULONG STDMETHODCALLTYPE FactoryRelease(IClassFactory* factory)
{
    (void)factory;
    return 1;
}

static HRESULT STDMETHODCALLTYPE FactoryCreateInstance(IClassFactory* factory, IUnknown* outer, REFIID iid, void** out)
{
    Shape* shape;
    HRESULT result;
    (void)factory;
    *out = NULL;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    shape = HeapAlloc(GetProcessHeap(), 0, sizeof *shape);
    if (!shape)
        return E_OUTOFMEMORY;
    shape->unknown.lpVtbl = &shapeMethods;
    /* Starting at 1, a successful QueryInterface raises it to 2 and the Release below leaves 1 for
       the caller; on E_NOINTERFACE the Release drops it to 0 and frees the shape, so a failed
       create keeps nothing. */
    shape->references = 1;
    InterlockedIncrement(&objects);
    result = ShapeQueryInterface(&shape->unknown, iid, out);
    ShapeRelease(&shape->unknown);
    return result;
}

static HRESULT STDMETHODCALLTYPE FactoryLockServer(IClassFactory* factory, BOOL lock)
{
    (void)factory;
    /* A lock counts like a live shape, so the DLL stays loaded while any lock is held. */
    if (lock)
        InterlockedIncrement(&objects);
    else
        InterlockedDecrement(&objects);
    return S_OK;
}

static IClassFactoryVtbl factoryMethods = {FactoryQueryInterface, FactoryAddRef, FactoryRelease, FactoryCreateInstance,
    FactoryLockServer};
static IClassFactory factory = {&factoryMethods};

static LONG SetText(const wchar_t* key, const wchar_t* name, const wchar_t* text)
{
    /* The size is in bytes with the terminating null: "Apartment" has 9 characters, so (9 + 1) * 2
       = 20 bytes. */
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, text, (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        self = instance;
    return TRUE;
}

__declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (!IsEqualCLSID(clsid, &ShapesClass)) {
        *out = NULL;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return FactoryQueryInterface(&factory, iid, out);
}

__declspec(dllexport) HRESULT WINAPI DllCanUnloadNow(void)
{
    return objects == 0 ? S_OK : S_FALSE;
}

__declspec(dllexport) HRESULT WINAPI DllRegisterServer(void)
{
    wchar_t path[MAX_PATH];
    /* The self handle set in DllMain yields this DLL's full path, which InprocServer32 names as
       the server. */
    GetModuleFileNameW(self, path, MAX_PATH);
    /* SetText returns zero on success, so the chain stops at the first failing write; values
       already written stay in place. */
    if (SetText(ClassKey, NULL, L"Zelto Shapes") || SetText(ServerKey, NULL, path)
        || SetText(ServerKey, L"ThreadingModel", L"Apartment") || SetText(ProgIdKey, NULL, L"Zelto Shapes")
        || SetText(ProgIdClassKey, NULL, L"{6B1C2E3A-5D4F-4A8B-9C7E-1F2A3B4C5D6E}"))
        return SELFREG_E_CLASS;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DllUnregisterServer(void)
{
    /* Deleting the class key's tree also removes its InprocServer32 subkey. */
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, ClassKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, ProgIdKey);
    return S_OK;
}
