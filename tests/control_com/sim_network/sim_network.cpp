// Test-only automation object "QuelvarTest.SimulatedNetwork": lets a script
// set up and watch the simulated board and its slave devices inside the
// scripting host's process, where the control's master library and the
// simulated driver run. The control itself knows nothing of it.
//
// Every method takes numbers (converted to 32-bit integers) and returns a
// 32-bit integer: the simulation's code or the value asked for. Pause(ms)
// stands in for WScript.Sleep, which Wine's scripting host lacks.
#include <windows.h>

#include <ole2.h>
#include <olectl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "zandrel/sim.h"
#include "zandrel/sim_device.h"

namespace {

// {C386935D-CC70-4EE4-9E3A-2A9E8D237BCF}
const CLSID kClsid = {0xc386935d, 0xcc70, 0x4ee4, {0x9e, 0x3a, 0x2a, 0x9e, 0x8d, 0x23, 0x7b, 0xcf}};
constexpr const wchar_t *kProgId = L"QuelvarTest.SimulatedNetwork";

HINSTANCE module_instance = nullptr;
std::atomic<long> module_users{0};

using Args = const long *;

std::uint8_t u8(long value) { return static_cast<std::uint8_t>(value); }
std::uint16_t u16(long value) { return static_cast<std::uint16_t>(value); }
std::uint32_t u32(long value) { return static_cast<std::uint32_t>(value); }
long code(std::uint32_t value) { return static_cast<long>(value); }

long read_object(Args a, std::uint8_t *data, std::uint32_t capacity, std::uint32_t *size) {
    return code(ZSim_DeviceReadObject(u32(a[0]), u16(a[1]), u8(a[2]), data, capacity, size));
}

// WaitForFrames: data frames with one COB-ID on one bus, counted by a
// responder while the script waits.
struct FrameWait {
    FrameWait(std::uint32_t id, long count) : cob_id(id), wanted(count) {}

    const std::uint32_t cob_id;
    const long wanted;
    long seen = 0;
    std::mutex lock;
    std::condition_variable more;

    static void on_frame(void *context, std::uint32_t, std::uint8_t, const DOV_Msg *frame, std::uint64_t) {
        auto *self = static_cast<FrameWait *>(context);
        if (frame->Format != 0 || frame->Rtr != 0 || frame->CobId != self->cob_id) return;
        {
            std::lock_guard guard(self->lock);
            ++self->seen;
        }
        self->more.notify_all();
    }
};
constexpr ZSimResponderOps kFrameWaitOps{&FrameWait::on_frame, nullptr, nullptr};

long wait_for_frames(Args a) {
    FrameWait wait(u32(a[1]), a[2]);
    const std::uint32_t responder = ZSim_AddResponder(u8(a[0]), &kFrameWaitOps, &wait);
    if (responder == 0) return -1;
    {
        std::unique_lock guard(wait.lock);
        wait.more.wait_for(guard, std::chrono::milliseconds(a[3] > 0 ? a[3] : 0),
                           [&] { return wait.seen >= wait.wanted; });
    }
    ZSim_RemoveResponder(responder);
    return wait.seen;
}

struct Method {
    const char *name;
    UINT arguments;
    long (*call)(Args);
};

const Method kMethods[] = {
    {"Reset", 0, [](Args) -> long { return ZSim_Reset(), 0; }},
    {"PortBus", 2, [](Args a) -> long { return ZSim_PortBus(u8(a[0]), u8(a[1])); }},
    {"AttachPort", 3, [](Args a) -> long { return ZSim_AttachPort(u8(a[0]), u8(a[1]), u8(a[2])); }},
    // A default CiA 401 device; returns its handle (0: refused).
    {"AddDevice", 2, [](Args a) -> long { return code(ZSim_AddDevice(u8(a[0]), u8(a[1]), nullptr)); }},
    {"RemoveDevice", 1, [](Args a) -> long { return code(ZSim_RemoveDevice(u32(a[0]))); }},
    {"DeviceState", 1, [](Args a) -> long { return ZSim_DeviceState(u32(a[0])); }},
    // The active node id (255: none yet; 0: unknown handle).
    {"DeviceNodeId", 1, [](Args a) -> long { return ZSim_DeviceNodeId(u32(a[0])); }},
    {"SetInput8", 3, [](Args a) -> long { return code(ZSim_DeviceSetInput8(u32(a[0]), u8(a[1]), u8(a[2]))); }},
    {"SetInput16", 3,
     [](Args a) -> long {
         return code(ZSim_DeviceSetInput16(u32(a[0]), u8(a[1]), static_cast<std::int16_t>(a[2])));
     }},
    // Output values; -1 when they cannot be read.
    {"GetOutput8", 2,
     [](Args a) -> long {
         std::uint8_t value = 0;
         return ZSim_DeviceGetOutput8(u32(a[0]), u8(a[1]), &value) == 0 ? value : -1;
     }},
    {"GetOutput16", 2,
     [](Args a) -> long {
         std::int16_t value = 0;
         return ZSim_DeviceGetOutput16(u32(a[0]), u8(a[1]), &value) == 0 ? value : -1;
     }},
    {"SendEmcy", 3, [](Args a) -> long { return code(ZSim_DeviceSendEmcy(u32(a[0]), u16(a[1]), u8(a[2]), nullptr)); }},
    {"SetConnected", 2, [](Args a) -> long { return code(ZSim_DeviceSetConnected(u32(a[0]), a[1] != 0 ? 1 : 0)); }},
    // DefineObject(device, index, sub, CiA data type, size): a read-write,
    // mappable entry holding zeros.
    {"DefineObject", 5,
     [](Args a) -> long {
         const std::uint8_t zeros[8] = {};
         const std::uint32_t size = u32(a[4]);
         return code(ZSim_DeviceDefineObject(u32(a[0]), u16(a[1]), u8(a[2]), u16(a[3]), ZSIM_ACCESS_RW,
                                             ZSIM_OBJECT_MAPPABLE, zeros, size <= 8 ? size : 0, size));
     }},
    // The first four bytes of an entry, little-endian (-1: unreadable).
    {"ReadObjectLong", 3,
     [](Args a) -> long {
         std::uint8_t data[4096] = {};
         std::uint32_t size = 0;
         if (read_object(a, data, sizeof data, &size) != 0) return -1;
         std::uint32_t value = 0;
         std::memcpy(&value, data, 4);
         return static_cast<long>(value);
     }},
    {"ObjectSize", 3,
     [](Args a) -> long {
         std::uint32_t size = 0;
         const long result = read_object(a, nullptr, 0, &size);
         return (result == 0 || result == ZSIM_DEVICE_ERR_BUFFER) ? static_cast<long>(size) : -1;
     }},
    // ObjectByte(device, index, sub, offset): one byte of an entry (-1: none).
    {"ObjectByte", 4,
     [](Args a) -> long {
         static std::uint8_t data[65536];
         std::uint32_t size = 0;
         if (read_object(a, data, sizeof data, &size) != 0) return -1;
         return (a[3] >= 0 && u32(a[3]) < size) ? data[a[3]] : -1;
     }},
    // WriteObjectLong(device, index, sub, value, size): the value's first
    // `size` bytes, little-endian.
    {"WriteObjectLong", 5,
     [](Args a) -> long {
         const std::uint32_t value = u32(a[3]);
         return code(ZSim_DeviceWriteObject(u32(a[0]), u16(a[1]), u8(a[2]), &value, u32(a[4])));
     }},
    // Wine's scripting host has no WScript.Sleep.
    {"Pause", 1, [](Args a) -> long { return Sleep(u32(a[0])), 0; }},
    {"SentCount", 2, [](Args a) -> long { return code(ZSim_SentCount(u8(a[0]), u8(a[1]))); }},
    // WaitForFrames(bus, COB-ID, count, ms): waits until `count` data frames
    // with that 11-bit COB-ID have passed on the bus (a device's heartbeats,
    // say), at most `ms` milliseconds; returns how many came (-1: bad bus).
    {"WaitForFrames", 4, wait_for_frames},
};
constexpr UINT kMethodCount = sizeof kMethods / sizeof kMethods[0];

bool same_name(const wchar_t *a, const char *b) {
    for (; *a != L'\0' && *b != '\0'; ++a, ++b) {
        if (std::towlower(*a) != static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(*b)))) return false;
    }
    return *a == L'\0' && *b == '\0';
}

class SimulatedNetwork final : public IDispatch {
public:
    SimulatedNetwork() { ++module_users; }
    ~SimulatedNetwork() { --module_users; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *object = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
        if (count != 1) return DISP_E_UNKNOWNNAME;
        for (UINT i = 0; i < kMethodCount; ++i) {
            if (same_name(names[0], kMethods[i].name)) {
                ids[0] = static_cast<DISPID>(i + 1);
                return S_OK;
            }
        }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *params, VARIANT *result, EXCEPINFO *,
                                     UINT *argument_error) override {
        if (id < 1 || static_cast<UINT>(id) > kMethodCount) return DISP_E_MEMBERNOTFOUND;
        const Method &method = kMethods[id - 1];
        if (params == nullptr || params->cArgs != method.arguments || params->cNamedArgs != 0) {
            return DISP_E_BADPARAMCOUNT;
        }
        long values[8] = {};
        for (UINT i = 0; i < method.arguments; ++i) {
            VARIANT value;
            VariantInit(&value);
            if (FAILED(VariantChangeType(&value, &params->rgvarg[method.arguments - 1 - i], 0, VT_I4))) {
                if (argument_error) *argument_error = method.arguments - 1 - i;
                return DISP_E_TYPEMISMATCH;
            }
            values[i] = value.lVal;
        }
        const long answer = method.call(values);
        if (result) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = answer;
        }
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++module_users, 2; }
    ULONG STDMETHODCALLTYPE Release() override { return --module_users, 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto *network = new SimulatedNetwork();
        const HRESULT result = network->QueryInterface(iid, object);
        network->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        module_users += lock ? 1 : -1;
        return S_OK;
    }
};
Factory factory;

std::wstring clsid_text() {
    wchar_t text[40] = {};
    StringFromGUID2(kClsid, text, 40);
    return text;
}

bool set_value(const std::wstring &key, const wchar_t *name, const std::wstring &value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) != 0) {
        return false;
    }
    const LONG result = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return result == 0;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) module_instance = module;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **object) {
    if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return module_users.load() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module_instance, path, MAX_PATH);
    const std::wstring key = L"CLSID\\" + clsid_text();
    const bool done = set_value(key, nullptr, kProgId) && set_value(key + L"\\InprocServer32", nullptr, path) &&
                      set_value(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
                      set_value(kProgId, nullptr, kProgId) &&
                      set_value(std::wstring(kProgId) + L"\\CLSID", nullptr, clsid_text());
    return done ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
    const std::wstring key = L"CLSID\\" + clsid_text();
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, kProgId);
    return S_OK;
}
