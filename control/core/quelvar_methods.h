// The 52 methods of the control's dispatch interface, in the order of their
// dispatch identifiers (1..52), with the names, parameter names and automation
// types of the type library. Each fills the port address, converts its
// arguments, calls one master library export through the entry-point table
// (library_binding.h) and returns that call's 16-bit code unchanged.
//
// Common rules
// - Port address: the low byte of BoardNo and the low byte of Port. short
//   arguments reach the library as their low bytes or 16 bits as its
//   prototypes take them; long values and float bits as received.
// - Codes: the library's codes unchanged (tarnvik.h), and the control's own
//   (control_codes.h): 200 and 201 where noted, kCodeEntryMissing (210) from
//   every method whose library entry is not bound; the library is then not
//   called and no output is written. 0 without a library call where noted.
// - Outputs (by-reference parameters) are written only when the code is 0,
//   unless noted. The continuation codes 90..93 of segmented and block SDO
//   transfers count as failures here: no text, no size.
// - String outputs: a new automation string that the caller owns; the string
//   the output held before is released when the method replaces or empties
//   it. Methods marked "empties RData" release it and leave it null (empty)
//   before the library call.
// - String inputs: read as ANSI text up to the first zero character; null is
//   the empty string. Hex input follows hex_pairs.h.
// - Message record text: record_text.h.
// - Null by-reference pointers: the output is skipped (the library call is
//   still made), except MappingObject (code 201, no call).
//
// Threads: any thread. Calls block for as long as the library call takes
// (SDO, NMT and guarding calls wait for the network). Every buffer is private
// to one call; only InitMaster's configuration record is shared, under its
// own lock (init_config.h).
#pragma once

#include "control/core/automation_types.h"

namespace quelvar {

// 1. DOV_GetVersion(); the library's number unchanged. Entry missing: 0.0.
Float GetVersion();

// 2. DOV_ActiveBoard(BoardNo), by value.
Short ActiveBoard(Short BoardNo);

// 3. DOV_CloseBoard(BoardNo), by value.
Short CloseBoard(Short BoardNo);

// 4. DOV_InitPort(BoardNo, Port, port address filled from them as well).
Short InitPort(Short BoardNo, Short Port);

// 5. DOV_InitMaster(port address, configuration record, time-out), with the
// conversion of init_config.h: both strings of 8 characters update the
// module-wide record and pass wSDOTimeout; otherwise the unchanged record
// and time-out 0 are passed.
Short InitMaster(Short BoardNo, Short Port, Bstr AccCode, Bstr AccMask, Short Baud, Short wSDOTimeout);

// 6. DOV_ShutdownMaster(port address).
Short ShutdownMaster(Short BoardNo, Short Port);

// 7. DOV_AddNode(port address, NodeID).
Short AddNode(Short BoardNo, Short Port, Short NodeID);

// 8. DOV_RemoveNode(port address, NodeID).
Short RemoveNode(Short BoardNo, Short Port, Short NodeID);

// 9. DOV_SDOReadData(port address, NodeID, Index, SubIndex, record, size
// (set to 0 before), Block). Empties RData. On 0: RSize gets the low 16 bits
// of the size, RData the record text.
Short SDOReadData(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Bstr *RData, Short *RSize,
                  Short Block);

// 10. DOV_SDOReadSegment(port address, NodeID, record). Empties RData; on 0
// RData gets the record text.
Short SDOReadSegment(Short BoardNo, Short Port, Short NodeID, Bstr *RData);

// 11. Typed SDO reader of a 3-byte object (typed_values.h): DOV_SDOReadData
// with Block 0. RData is set to 0 first, whatever follows; library code other
// than 0 returned; 200 when the answer is not an expedited upload response.
Short ReadSDOThreeBytes(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long *RData);

// 12. DOV_SDOWriteData(port address, NodeID, Index, SubIndex, DataSize,
// record, data, Block); data is 1000 bytes, hex pairs 0..3 of SData in bytes
// 0..3 (hex_pairs.h). RData is not emptied: on 0 its string is replaced by
// the record text, otherwise it keeps the caller's string.
Short SDOWriteData(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long DataSize, Bstr *RData,
                   Bstr SData, Short Block);

// 13. DOV_SDOWriteSegment(port address, NodeID, record, data); data bytes 0..6
// are hex pairs 0..6 of SData (fourteen digits for the seven segment bytes).
// Empties RData; on 0 RData gets the record text.
Short SDOWriteSegment(Short BoardNo, Short Port, Short NodeID, Bstr *RData, Bstr SData);

// 14. DOV_SDOAbortTransmission(port address, NodeID).
Short SDOAbortTransmission(Short BoardNo, Short Port, Short NodeID);

// 15. DOV_NMTGetState(port address, NodeID, state byte). State receives the
// state byte zero-extended whatever the code; the byte is 0 before the call,
// so a library that failed before setting it leaves State 0.
Short NMTGetState(Short BoardNo, Short Port, Short NodeID, Short *State);

// 16. DOV_NMTChangeState(port address, NodeID, State).
Short NMTChangeState(Short BoardNo, Short Port, Short NodeID, Short State);

// 17. DOV_SendSYNC(port address, COBID, SyncCycle).
Short SendSYNC(Short BoardNo, Short Port, Long COBID, Long SyncCycle);

// 18. DOV_ReadEMCY(port address, record). Empties RData; on 0 the record text.
Short ReadEMCY(Short BoardNo, Short Port, Bstr *RData);

// 19. DOV_InstallPDO(port address, NodeID, RxTxType, COBID, TransmitType,
// Inhibitime, EventTimer, EnableChannel).
Short InstallPDO(Short BoardNo, Short Port, Short NodeID, Short RxTxType, Long COBID, Short TransmitType,
                 Short Inhibitime, Short EventTimer, Short EnableChannel);

// 20. DOV_RemovePDO(port address, NodeID, COBID).
Short RemovePDO(Short BoardNo, Short Port, Short NodeID, Long COBID);

// 21. DOV_RemotePDO(port address, COBID, record). Empties RData; on 0 the
// record text.
Short RemotePDO(Short BoardNo, Short Port, Long COBID, Bstr *RData);

// 22. DOV_ResponsePDO(port address, record). Empties RData; on 0 the record
// text.
Short ResponsePDO(Short BoardNo, Short Port, Bstr *RData);

// 23. DOV_ResPDOCount(port address): the library's count of waiting frames.
// Entry missing: 0.
Short ResPDOCount(Short BoardNo, Short Port);

// 24. DOV_SDOReadBlock(port address, NodeID, 1200 zero bytes). Empties RData;
// on 0 RData gets the buffer's bytes up to the first zero byte as ANSI text.
// With 92 (more sub-blocks follow) nothing is delivered.
Short SDOReadBlock(Short BoardNo, Short Port, Short NodeID, Bstr *RData);

// 25. DOV_SDOWriteBlock(port address, NodeID, ackseq byte (0 before), data):
// the data is SData as hex pairs, two digits per byte, up to 889 bytes (one
// sub-block of 127 segments), zero beyond. On 0 or 93 Ackseq receives the
// acknowledged sequence number.
Short SDOWriteBlock(Short BoardNo, Short Port, Short NodeID, Short *Ackseq, Bstr SData);

// 26. DOV_WriteDO(port address, NodeID, Channel, Value).
Short WriteDO(Short BoardNo, Short Port, Short NodeID, Short Channel, Short Value);

// 27. DOV_WriteAO(port address, NodeID, Channel, Value), after a modal
// message box with the caption "InSDO_Temp" and the low 16 bits of Value in
// upper-case hexadecimal ("%X": "3E8" for 1000, "FFFF" for -1). Blocks until
// the box is dismissed.
Short WriteAO(Short BoardNo, Short Port, Short NodeID, Short Channel, Short Value);

// 28. DOV_ReadAI(port address, NodeID, Channel, value (0 before)). On 0 Value
// receives the 16-bit value.
Short ReadAI(Short BoardNo, Short Port, Short NodeID, Short Channel, Short *Value);

// 29. DOV_ReadDI(port address, NodeID, Channel, value byte (0 before)). On 0
// Value receives the byte zero-extended.
Short ReadDI(Short BoardNo, Short Port, Short NodeID, Short Channel, Short *Value);

// 30. DOV_NMTGuarding(port address, NodeID, GuardTime, LifeTimeFactor,
// GuardTime): GuardTime is the guard time and, sign-extended to 32 bits, the
// guarding period.
Short NMTGuarding(Short BoardNo, Short Port, Short NodeID, Short GuardTime, Short LifeTimeFactor);

// 31. Typed PDO getter: DOV_RemotePDO(port address, COBID, record); on code
// other than 0 it is returned and no output changes. Otherwise Data_k gets
// data byte k zero-extended for each complete value the DLC holds; the
// others keep their values. Returns 0.
Short GetPDOByte(Short BoardNo, Short Port, Long COBID, Short *Data_0, Short *Data_1, Short *Data_2, Short *Data_3,
                 Short *Data_4, Short *Data_5, Short *Data_6, Short *Data_7);

// 32. Typed PDO getter of two IEEE 754 singles (bytes 0-3 and 4-7).
Short GetPDOFloat(Short BoardNo, Short Port, Long COBID, Float *Data_0, Float *Data_1);

// 33. Typed PDO setter: count = low byte of DLen; 0 or above 8 returns 0
// without a call. Otherwise DOV_WritePDO(port address, COBID, 8 bytes with the
// low byte of each of the first count values, offset 0, count).
Short SetPDOByte(Short BoardNo, Short Port, Long COBID, Short DLen, Short Data_0, Short Data_1, Short Data_2,
                 Short Data_3, Short Data_4, Short Data_5, Short Data_6, Short Data_7);

// 34. Typed SDO reader of a 1-byte object, as 11.
Short ReadSDOByte(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Short *RData);

// 35. Typed SDO reader of a float object, as 11 (0.0 first).
Short ReadSDOFloat(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Float *RData);

// 36. Typed SDO writer: DOV_SDOWriteData(port address, NodeID, Index, SubIndex,
// 1, record, low byte of SData, 0); the record is discarded.
Short WriteSDOByte(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Short SData);

// 37. Typed SDO writer, size 4: the IEEE 754 bytes of SData, least significant
// first.
Short WriteSDOFloat(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Float SData);

// 38. DOV_InstallPDO(port address, NodeID, 0 (the node's receive PDO), COBID,
// TransmitType, 0, 0, EnableChannel).
Short RxPDOConfig(Short BoardNo, Short Port, Short NodeID, Long COBID, Short TransmitType, Short EnableChannel);

// 39. DOV_InstallPDO(port address, NodeID, 1 (the node's transmit PDO), COBID,
// TransmitType, 0, EventTimer, EnableChannel).
Short TxPDOConfig(Short BoardNo, Short Port, Short NodeID, Long COBID, Short TransmitType, Short EventTimer,
                  Short EnableChannel);

// 40. Typed PDO setter of up to 2 floats (count 1..2), 4 bytes each.
Short SetPDOFloat(Short BoardNo, Short Port, Long COBID, Short DLen, Float Data_0, Float Data_1);

// 41. Typed SDO writer, size 3: bits 0-23 of SData (bits 24-31 dropped).
Short WriteSDOThreeBytes(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long SData);

// 42. DOV_MappingPDO(port address, NodeID, RxTxType, COBID, Channel, the four
// bytes of *MappingObject, least significant first). 201 without a call when
// the entry is below 0x10000000 as unsigned (it does not print as eight hex
// digits) or MappingObject is null. MappingObject is never written.
Short MappingPDO(Short BoardNo, Short Port, Short NodeID, Short RxTxType, Long COBID, Short Channel,
                 Long *MappingObject);

// 43. DOV_WritePDO(port address, COBID, 8 bytes from hex pairs 0..DataLen-1 of
// SData, Offset, DataLen). DataLen below 1 or above 8 returns 0 without a call.
Short WritePDO(Short BoardNo, Short Port, Long COBID, Bstr SData, Short Offset, Short DataLen);

// 44. Typed PDO getter of up to 4 shorts, D(2k) + 256 D(2k+1).
Short GetPDOShort(Short BoardNo, Short Port, Long COBID, Short *Data_0, Short *Data_1, Short *Data_2, Short *Data_3);

// 45. Typed PDO getter of up to 2 longs, little-endian.
Short GetPDOLong(Short BoardNo, Short Port, Long COBID, Long *Data_0, Long *Data_1);

// 46. Typed PDO setter of up to 4 shorts (count 1..4), low byte first.
Short SetPDOShort(Short BoardNo, Short Port, Long COBID, Short DLen, Short Data_0, Short Data_1, Short Data_2,
                  Short Data_3);

// 47. Typed PDO setter of up to 2 longs (count 1..2), least significant first.
Short SetPDOLong(Short BoardNo, Short Port, Long COBID, Short DLen, Long Data_0, Long Data_1);

// 48. Typed SDO reader of a 2-byte object, as 11.
Short ReadSDOShort(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Short *RData);

// 49. Typed SDO reader of a 4-byte object, as 11.
Short ReadSDOLong(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long *RData);

// 50. Typed SDO writer, size 2: low byte, high byte.
Short WriteSDOShort(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Short SData);

// 51. Typed SDO writer, size 4: least significant byte first.
Short WriteSDOLong(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long SData);

// 52. DOV_NMTHeartbeat(port address, NodeID, ProducerTime, ConsumerTime):
// both times as their 16 bits, so -1 stands for 65535 ms. Its entry is
// optional: bound only from a library that has the export, otherwise 210
// (kCodeEntryMissing) without a call.
Short NMTHeartbeat(Short BoardNo, Short Port, Short NodeID, Short ProducerTime, Short ConsumerTime);

// 53..63: the layer setting services (CiA 305), one method per DOV_LSS
// export, its codes unchanged. Identity values travel as the 32 bits of a
// long; times and delays as the 16 bits of a short; a by-reference output is
// written as the library writes its own (error codes on 0 and 140, values
// on 0). Their entries are optional, as for 52.
// 53. DOV_LSSSetTimeouts(port address, AnswerTimeout, ScanTimeout).
Short LSSSetTimeouts(Short BoardNo, Short Port, Short AnswerTimeout, Short ScanTimeout);
// 54. DOV_LSSSwitchGlobal(port address, Mode).
Short LSSSwitchGlobal(Short BoardNo, Short Port, Short Mode);
// 55. DOV_LSSSwitchSelective(port address, VendorID, ProductCode, Revision, Serial).
Short LSSSwitchSelective(Short BoardNo, Short Port, Long VendorID, Long ProductCode, Long Revision, Long Serial);
// 56. DOV_LSSConfigureNodeID(port address, NodeID, error code, specific error).
Short LSSConfigureNodeID(Short BoardNo, Short Port, Short NodeID, Short *ErrorCode, Short *SpecificError);
// 57. DOV_LSSConfigureBitTiming(port address, TableSelector, TableIndex, error code, specific error).
Short LSSConfigureBitTiming(Short BoardNo, Short Port, Short TableSelector, Short TableIndex, Short *ErrorCode,
                            Short *SpecificError);
// 58. DOV_LSSActivateBitTiming(port address, SwitchDelay).
Short LSSActivateBitTiming(Short BoardNo, Short Port, Short SwitchDelay);
// 59. DOV_LSSStoreConfiguration(port address, error code, specific error).
Short LSSStoreConfiguration(Short BoardNo, Short Port, Short *ErrorCode, Short *SpecificError);
// 60. DOV_LSSInquire(port address, Item, value): Value gets the 32 bits on 0.
Short LSSInquire(Short BoardNo, Short Port, Short Item, Long *Value);
// 61. DOV_LSSIdentifyRemoteSlave(port address, the six values).
Short LSSIdentifyRemoteSlave(Short BoardNo, Short Port, Long VendorID, Long ProductCode, Long RevisionLow,
                             Long RevisionHigh, Long SerialLow, Long SerialHigh);
// 62. DOV_LSSIdentifyNonConfigured(port address).
Short LSSIdentifyNonConfigured(Short BoardNo, Short Port);
// 63. DOV_LSSFastscan(port address, known parts, KnownMask, found parts): the
// four by-reference values give the known parts (those whose bit is set in
// KnownMask; a null one counts as 0) and receive the address found on 0.
Short LSSFastscan(Short BoardNo, Short Port, Short KnownMask, Long *VendorID, Long *ProductCode, Long *Revision,
                  Long *Serial);

// 64..67: the network boot, one method per DOV_Boot export, its codes
// unchanged; optional entries, as for 52.
// 64. DOV_BootStart(port address, Path, 0): the path as ANSI text.
Short BootStart(Short BoardNo, Short Port, Bstr Path);
// 65. DOV_BootStop(port address).
Short BootStop(Short BoardNo, Short Port);
// 66. DOV_BootNodeState(port address, NodeID, state, error text): on 0 State
// gets the state (DOV_BOOT_NODE_*, or DOV_BOOT_* for node 0) and Error the
// last error in words (empty when none).
Short BootNodeState(Short BoardNo, Short Port, Short NodeID, Short *State, Bstr *Error);
// 67. DOV_BootReadEvent(port address, Timeout ms, event): on 0 the event's
// node (0: the boot), its state after it and its text.
Short BootReadEvent(Short BoardNo, Short Port, Long Timeout, Short *NodeID, Short *State, Bstr *Text);

// 68. DOV_ScanNodes(port address, every id 1..127, TimeoutMs): on 0 Found
// gets the ids of the nodes that answered, in decimal, ascending, separated
// by commas ("2,5,9"; empty when none answered). An optional entry, as for 52.
Short ScanNodes(Short BoardNo, Short Port, Short TimeoutMs, Bstr *Found);

} // namespace quelvar
