#include "control/core/dispatch_table.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "control/core/quelvar_methods.h"

namespace quelvar {
namespace {

// Automation type of each C++ parameter type, and how to take it from an
// argument.
template <typename T> struct ArgOf;
template <> struct ArgOf<Short> {
    static constexpr ArgType type = ArgType::Short;
    static Short get(const Argument &a) { return a.s; }
};
template <> struct ArgOf<Long> {
    static constexpr ArgType type = ArgType::Long;
    static Long get(const Argument &a) { return a.l; }
};
template <> struct ArgOf<Float> {
    static constexpr ArgType type = ArgType::Float;
    static Float get(const Argument &a) { return a.f; }
};
template <> struct ArgOf<Bstr> {
    static constexpr ArgType type = ArgType::Bstr;
    static Bstr get(const Argument &a) { return a.b; }
};
template <> struct ArgOf<Short *> {
    static constexpr ArgType type = ArgType::ShortRef;
    static Short *get(const Argument &a) { return a.s_ref; }
};
template <> struct ArgOf<Long *> {
    static constexpr ArgType type = ArgType::LongRef;
    static Long *get(const Argument &a) { return a.l_ref; }
};
template <> struct ArgOf<Float *> {
    static constexpr ArgType type = ArgType::FloatRef;
    static Float *get(const Argument &a) { return a.f_ref; }
};
template <> struct ArgOf<Bstr *> {
    static constexpr ArgType type = ArgType::BstrRef;
    static Bstr *get(const Argument &a) { return a.b_ref; }
};

// Signature of one method, derived from its declaration, and its uniform call.
template <auto F> struct Invoker;
template <typename R, typename... A, R (*F)(A...)> struct Invoker<F> {
    static_assert(std::is_same_v<R, Short> || std::is_same_v<R, Float>, "methods return short or float");
    static constexpr ResultType result = std::is_same_v<R, Float> ? ResultType::Float : ResultType::Short;
    static constexpr std::array<ArgType, sizeof...(A)> types{ArgOf<A>::type...};

    static std::optional<MethodResult> invoke(std::span<const Argument> args) {
        if (args.size() != types.size()) return std::nullopt;
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (args[i].type != types[i]) return std::nullopt;
        }
        return call(args, std::index_sequence_for<A...>{});
    }

    template <std::size_t... I>
    static MethodResult call([[maybe_unused]] std::span<const Argument> args, std::index_sequence<I...>) {
        if constexpr (std::is_same_v<R, Float>) {
            return {ResultType::Float, 0, F(ArgOf<A>::get(args[I])...)};
        } else {
            return {ResultType::Short, F(ArgOf<A>::get(args[I])...), 0.0f};
        }
    }
};

template <auto F, std::size_t N>
constexpr Method method(std::int32_t dispid, std::string_view name, const char *const (&param_names)[N]) {
    static_assert(N == Invoker<F>::types.size(), "one name per parameter");
    return {dispid, name, Invoker<F>::result, param_names, Invoker<F>::types, &Invoker<F>::invoke};
}

template <auto F> constexpr Method method(std::int32_t dispid, std::string_view name) {
    static_assert(Invoker<F>::types.empty(), "one name per parameter");
    return {dispid, name, Invoker<F>::result, {}, Invoker<F>::types, &Invoker<F>::invoke};
}

// Parameter names of the type library.
constexpr const char *kBoard[] = {"BoardNo"};
constexpr const char *kPort[] = {"BoardNo", "Port"};
constexpr const char *kInitMaster[] = {"BoardNo", "Port", "AccCode", "AccMask", "Baud", "wSDOTimeout"};
constexpr const char *kNode[] = {"BoardNo", "Port", "NodeID"};
constexpr const char *kSDOReadData[] = {"BoardNo", "Port",  "NodeID", "Index",
                                        "SubIndex", "RData", "RSize",  "Block"};
constexpr const char *kNodeRData[] = {"BoardNo", "Port", "NodeID", "RData"};
constexpr const char *kTypedRead[] = {"BoardNo", "Port", "NodeID", "Index", "SubIndex", "RData"};
constexpr const char *kSDOWriteData[] = {"BoardNo",  "Port",  "NodeID", "Index", "SubIndex",
                                         "DataSize", "RData", "SData",  "Block"};
constexpr const char *kSDOWriteSegment[] = {"BoardNo", "Port", "NodeID", "RData", "SData"};
constexpr const char *kNodeState[] = {"BoardNo", "Port", "NodeID", "State"};
constexpr const char *kSendSYNC[] = {"BoardNo", "Port", "COBID", "SyncCycle"};
constexpr const char *kPortRData[] = {"BoardNo", "Port", "RData"};
constexpr const char *kInstallPDO[] = {"BoardNo",      "Port",       "NodeID",     "RxTxType",     "COBID",
                                       "TransmitType", "Inhibitime", "EventTimer", "EnableChannel"};
constexpr const char *kRemovePDO[] = {"BoardNo", "Port", "NodeID", "COBID"};
constexpr const char *kCobIdRData[] = {"BoardNo", "Port", "COBID", "RData"};
constexpr const char *kSDOWriteBlock[] = {"BoardNo", "Port", "NodeID", "Ackseq", "SData"};
constexpr const char *kChannelValue[] = {"BoardNo", "Port", "NodeID", "Channel", "Value"};
constexpr const char *kNMTGuarding[] = {"BoardNo", "Port", "NodeID", "GuardTime", "LifeTimeFactor"};
constexpr const char *kGet8[] = {"BoardNo", "Port",   "COBID",  "Data_0", "Data_1", "Data_2",
                                 "Data_3",  "Data_4", "Data_5", "Data_6", "Data_7"};
constexpr const char *kGet4[] = {"BoardNo", "Port", "COBID", "Data_0", "Data_1", "Data_2", "Data_3"};
constexpr const char *kGet2[] = {"BoardNo", "Port", "COBID", "Data_0", "Data_1"};
constexpr const char *kSet8[] = {"BoardNo", "Port",   "COBID",  "DLen",   "Data_0", "Data_1",
                                 "Data_2",  "Data_3", "Data_4", "Data_5", "Data_6", "Data_7"};
constexpr const char *kSet4[] = {"BoardNo", "Port", "COBID", "DLen", "Data_0", "Data_1", "Data_2", "Data_3"};
constexpr const char *kSet2[] = {"BoardNo", "Port", "COBID", "DLen", "Data_0", "Data_1"};
constexpr const char *kTypedWrite[] = {"BoardNo", "Port", "NodeID", "Index", "SubIndex", "SData"};
constexpr const char *kRxPDOConfig[] = {"BoardNo", "Port", "NodeID", "COBID", "TransmitType", "EnableChannel"};
constexpr const char *kTxPDOConfig[] = {"BoardNo",      "Port",       "NodeID",       "COBID",
                                        "TransmitType", "EventTimer", "EnableChannel"};
constexpr const char *kMappingPDO[] = {"BoardNo", "Port",    "NodeID",       "RxTxType",
                                       "COBID",   "Channel", "MappingObject"};
constexpr const char *kWritePDO[] = {"BoardNo", "Port", "COBID", "SData", "Offset", "DataLen"};
constexpr const char *kNMTHeartbeat[] = {"BoardNo", "Port", "NodeID", "ProducerTime", "ConsumerTime"};
constexpr const char *kLSSSetTimeouts[] = {"BoardNo", "Port", "AnswerTimeout", "ScanTimeout"};
constexpr const char *kLSSSwitchGlobal[] = {"BoardNo", "Port", "Mode"};
constexpr const char *kLSSSwitchSelective[] = {"BoardNo", "Port", "VendorID", "ProductCode", "Revision", "Serial"};
constexpr const char *kLSSConfigureNodeID[] = {"BoardNo", "Port", "NodeID", "ErrorCode", "SpecificError"};
constexpr const char *kLSSConfigureBitTiming[] = {"BoardNo",   "Port",     "TableSelector", "TableIndex",
                                                  "ErrorCode", "SpecificError"};
constexpr const char *kLSSActivateBitTiming[] = {"BoardNo", "Port", "SwitchDelay"};
constexpr const char *kLSSStoreConfiguration[] = {"BoardNo", "Port", "ErrorCode", "SpecificError"};
constexpr const char *kLSSInquire[] = {"BoardNo", "Port", "Item", "Value"};
constexpr const char *kLSSIdentifyRemoteSlave[] = {"BoardNo",     "Port",      "VendorID",  "ProductCode",
                                                   "RevisionLow", "RevisionHigh", "SerialLow", "SerialHigh"};
constexpr const char *kLSSFastscan[] = {"BoardNo", "Port", "KnownMask", "VendorID", "ProductCode", "Revision", "Serial"};

constexpr const char *kBootStart[] = {"BoardNo", "Port", "Path"};
constexpr const char *kBootNodeState[] = {"BoardNo", "Port", "NodeID", "State", "Error"};
constexpr const char *kBootReadEvent[] = {"BoardNo", "Port", "Timeout", "NodeID", "State", "Text"};
constexpr const char *kScanNodes[] = {"BoardNo", "Port", "TimeoutMs", "Found"};

constexpr std::array<Method, 68> kMethods = {{
    method<&GetVersion>(1, "GetVersion"),
    method<&ActiveBoard>(2, "ActiveBoard", kBoard),
    method<&CloseBoard>(3, "CloseBoard", kBoard),
    method<&InitPort>(4, "InitPort", kPort),
    method<&InitMaster>(5, "InitMaster", kInitMaster),
    method<&ShutdownMaster>(6, "ShutdownMaster", kPort),
    method<&AddNode>(7, "AddNode", kNode),
    method<&RemoveNode>(8, "RemoveNode", kNode),
    method<&SDOReadData>(9, "SDOReadData", kSDOReadData),
    method<&SDOReadSegment>(10, "SDOReadSegment", kNodeRData),
    method<&ReadSDOThreeBytes>(11, "ReadSDOThreeBytes", kTypedRead),
    method<&SDOWriteData>(12, "SDOWriteData", kSDOWriteData),
    method<&SDOWriteSegment>(13, "SDOWriteSegment", kSDOWriteSegment),
    method<&SDOAbortTransmission>(14, "SDOAbortTransmission", kNode),
    method<&NMTGetState>(15, "NMTGetState", kNodeState),
    method<&NMTChangeState>(16, "NMTChangeState", kNodeState),
    method<&SendSYNC>(17, "SendSYNC", kSendSYNC),
    method<&ReadEMCY>(18, "ReadEMCY", kPortRData),
    method<&InstallPDO>(19, "InstallPDO", kInstallPDO),
    method<&RemovePDO>(20, "RemovePDO", kRemovePDO),
    method<&RemotePDO>(21, "RemotePDO", kCobIdRData),
    method<&ResponsePDO>(22, "ResponsePDO", kPortRData),
    method<&ResPDOCount>(23, "ResPDOCount", kPort),
    method<&SDOReadBlock>(24, "SDOReadBlock", kNodeRData),
    method<&SDOWriteBlock>(25, "SDOWriteBlock", kSDOWriteBlock),
    method<&WriteDO>(26, "WriteDO", kChannelValue),
    method<&WriteAO>(27, "WriteAO", kChannelValue),
    method<&ReadAI>(28, "ReadAI", kChannelValue),
    method<&ReadDI>(29, "ReadDI", kChannelValue),
    method<&NMTGuarding>(30, "NMTGuarding", kNMTGuarding),
    method<&GetPDOByte>(31, "GetPDOByte", kGet8),
    method<&GetPDOFloat>(32, "GetPDOFloat", kGet2),
    method<&SetPDOByte>(33, "SetPDOByte", kSet8),
    method<&ReadSDOByte>(34, "ReadSDOByte", kTypedRead),
    method<&ReadSDOFloat>(35, "ReadSDOFloat", kTypedRead),
    method<&WriteSDOByte>(36, "WriteSDOByte", kTypedWrite),
    method<&WriteSDOFloat>(37, "WriteSDOFloat", kTypedWrite),
    method<&RxPDOConfig>(38, "RxPDOConfig", kRxPDOConfig),
    method<&TxPDOConfig>(39, "TxPDOConfig", kTxPDOConfig),
    method<&SetPDOFloat>(40, "SetPDOFloat", kSet2),
    method<&WriteSDOThreeBytes>(41, "WriteSDOThreeBytes", kTypedWrite),
    method<&MappingPDO>(42, "MappingPDO", kMappingPDO),
    method<&WritePDO>(43, "WritePDO", kWritePDO),
    method<&GetPDOShort>(44, "GetPDOShort", kGet4),
    method<&GetPDOLong>(45, "GetPDOLong", kGet2),
    method<&SetPDOShort>(46, "SetPDOShort", kSet4),
    method<&SetPDOLong>(47, "SetPDOLong", kSet2),
    method<&ReadSDOShort>(48, "ReadSDOShort", kTypedRead),
    method<&ReadSDOLong>(49, "ReadSDOLong", kTypedRead),
    method<&WriteSDOShort>(50, "WriteSDOShort", kTypedWrite),
    method<&WriteSDOLong>(51, "WriteSDOLong", kTypedWrite),
    method<&NMTHeartbeat>(52, "NMTHeartbeat", kNMTHeartbeat),
    method<&LSSSetTimeouts>(53, "LSSSetTimeouts", kLSSSetTimeouts),
    method<&LSSSwitchGlobal>(54, "LSSSwitchGlobal", kLSSSwitchGlobal),
    method<&LSSSwitchSelective>(55, "LSSSwitchSelective", kLSSSwitchSelective),
    method<&LSSConfigureNodeID>(56, "LSSConfigureNodeID", kLSSConfigureNodeID),
    method<&LSSConfigureBitTiming>(57, "LSSConfigureBitTiming", kLSSConfigureBitTiming),
    method<&LSSActivateBitTiming>(58, "LSSActivateBitTiming", kLSSActivateBitTiming),
    method<&LSSStoreConfiguration>(59, "LSSStoreConfiguration", kLSSStoreConfiguration),
    method<&LSSInquire>(60, "LSSInquire", kLSSInquire),
    method<&LSSIdentifyRemoteSlave>(61, "LSSIdentifyRemoteSlave", kLSSIdentifyRemoteSlave),
    method<&LSSIdentifyNonConfigured>(62, "LSSIdentifyNonConfigured", kPort),
    method<&LSSFastscan>(63, "LSSFastscan", kLSSFastscan),
    method<&BootStart>(64, "BootStart", kBootStart),
    method<&BootStop>(65, "BootStop", kPort),
    method<&BootNodeState>(66, "BootNodeState", kBootNodeState),
    method<&BootReadEvent>(67, "BootReadEvent", kBootReadEvent),
    method<&ScanNodes>(68, "ScanNodes", kScanNodes),
}};

constexpr bool in_dispid_order() {
    for (std::size_t i = 0; i < kMethods.size(); ++i) {
        if (kMethods[i].dispid != static_cast<std::int32_t>(i + 1)) return false;
    }
    return true;
}
static_assert(in_dispid_order(), "entry i carries dispid i + 1");

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

} // namespace

std::span<const Method> dispatch_methods() { return kMethods; }

const Method *find_method(std::int32_t dispid) {
    if (dispid < 1 || dispid > static_cast<std::int32_t>(kMethods.size())) return nullptr;
    return &kMethods[static_cast<std::size_t>(dispid - 1)];
}

const Method *find_method(std::string_view name) {
    for (const Method &m : kMethods) {
        if (same_name(m.name, name)) return &m;
    }
    return nullptr;
}

} // namespace quelvar
