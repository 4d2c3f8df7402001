// The master library's exports that the control binds, in the order of its
// entry-point table: the 31 required ones, each with the name shown when it
// cannot be bound, then the optional ones that newer libraries add.
#pragma once

// X(name, failure name): the export is "DOV_" name.
#define QUELVAR_MASTER_ENTRIES(X)                  \
    X(GetVersion, "API_GetDllVersion")             \
    X(ActiveBoard, "API_ActiveBoard")              \
    X(CloseBoard, "API_CloseBoard")                \
    X(InitPort, "API_InitPort")                    \
    X(InitMaster, "API_InitMaster")                \
    X(ShutdownMaster, "API_ShutdownMaster")        \
    X(AddNode, "API_AddNode")                      \
    X(RemoveNode, "API_RemoveNode")                \
    X(SDOReadData, "API_SDOReadData")              \
    X(SDOReadSegment, "API_SDOReadSegment")        \
    X(SDOWriteData, "API_SDOWriteData")            \
    X(SDOWriteSegment, "API_SDOWriteSegment")      \
    X(SDOAbortTransmission, "API_SDOAbortTransmission") \
    X(NMTGetState, "API_NMTGetState")              \
    X(NMTChangeState, "API_NMTChangeState")        \
    X(NMTGuarding, "API_NMTGuarding")              \
    X(SendSYNC, "API_SendSYNC")                    \
    X(ReadEMCY, "API_ReadEMCY")                    \
    X(InstallPDO, "API_InstallPDO")                \
    X(MappingPDO, "API_MappingPDO")                \
    X(RemovePDO, "API_RemovePDO")                  \
    X(WritePDO, "API_WritePDO")                    \
    X(RemotePDO, "API_RemotePDO")                  \
    X(ResponsePDO, "API_ResponsePDO")              \
    X(SDOReadBlock, "API_SDOReadBlock")            \
    X(SDOWriteBlock, "API_SDOWriteBlock")          \
    X(ResPDOCount, "API_ResPDOCount")              \
    X(WriteDO, "API_WriteDO")                      \
    X(WriteAO, "API_WriteAO")                      \
    X(ReadDI, "API_ReadDI")                        \
    X(ReadAI, "API_ReadAI")

// X(name, failure name) with a null failure name: exports newer than the 31
// above. A library without one still binds; the row stays null and the
// method that calls it answers kCodeEntryMissing.
#define QUELVAR_OPTIONAL_MASTER_ENTRIES(X) \
    X(NMTHeartbeat, nullptr) \
    X(LSSSetTimeouts, nullptr) \
    X(LSSSwitchGlobal, nullptr) \
    X(LSSSwitchSelective, nullptr) \
    X(LSSConfigureNodeID, nullptr) \
    X(LSSConfigureBitTiming, nullptr) \
    X(LSSActivateBitTiming, nullptr) \
    X(LSSStoreConfiguration, nullptr) \
    X(LSSInquire, nullptr) \
    X(LSSIdentifyRemoteSlave, nullptr) \
    X(LSSIdentifyNonConfigured, nullptr) \
    X(LSSFastscan, nullptr) \
    X(BootStart, nullptr) \
    X(BootStop, nullptr) \
    X(BootNodeState, nullptr) \
    X(BootReadEvent, nullptr) \
    X(ScanNodes, nullptr)
