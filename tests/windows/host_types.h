// The master library's exports as a 32-bit Windows automation host declares
// them for GetProcAddress: __stdcall (callee pops the arguments), plain C
// types. On 64-bit Windows there is one calling convention.
#pragma once

#include <cstdint>
#include <type_traits>

#include "tarnvik/tarnvik.h"

#if defined(__i386__)
#define HOST_STDCALL __stdcall
#else
#define HOST_STDCALL
#endif

namespace stdcall_check {

using GetVersionFn = float(HOST_STDCALL *)(void);
using ActiveBoardFn = uint16_t(HOST_STDCALL *)(uint8_t BoardNo);
using InitPortFn = uint16_t(HOST_STDCALL *)(uint8_t BoardNo, uint8_t Port, uint8_t *pa);
using CloseBoardFn = uint16_t(HOST_STDCALL *)(uint8_t BoardNo);
using InitMasterFn = uint16_t(HOST_STDCALL *)(uint8_t *pa, uint8_t *Config, uint16_t wSDOTimeout);
using ShutdownMasterFn = uint16_t(HOST_STDCALL *)(uint8_t *pa);
using SendSyncFn = uint16_t(HOST_STDCALL *)(uint8_t *pa, uint32_t COBID, uint32_t SyncCycle);

// The library's own header must declare the same types.
static_assert(std::is_same_v<GetVersionFn, decltype(&DOV_GetVersion)>);
static_assert(std::is_same_v<ActiveBoardFn, decltype(&DOV_ActiveBoard)>);
static_assert(std::is_same_v<InitPortFn, decltype(&DOV_InitPort)>);
static_assert(std::is_same_v<CloseBoardFn, decltype(&DOV_CloseBoard)>);
static_assert(std::is_same_v<InitMasterFn, decltype(&DOV_InitMaster)>);
static_assert(std::is_same_v<ShutdownMasterFn, decltype(&DOV_ShutdownMaster)>);
static_assert(std::is_same_v<SendSyncFn, decltype(&DOV_SendSYNC)>);

} // namespace stdcall_check
