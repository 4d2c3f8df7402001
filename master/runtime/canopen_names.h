// The CiA 301 frame constants and byte helpers every part of the master
// uses, by their names in namespace tarnvik (their home is canopen/).
#pragma once

#include "canopen/frame.h"
#include "canopen/little_endian.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

using canopen::FrameData;
using canopen::FormatOf;
using canopen::IsCarriableId;
using canopen::IsSlaveId;
using canopen::kMaxDlc;
using canopen::kMaxExtendedId;
using canopen::kMaxNodeId;
using canopen::kLssRequestId;
using canopen::kLssResponseId;
using canopen::kMaxStandardId;
using canopen::kNmtCommandId;
using canopen::kNodeGuardBase;
using canopen::kSdoRequestBase;
using canopen::kSdoResponseBase;
using canopen::PutLe16;
using canopen::PutLe32;
using canopen::ReadLe16;
using canopen::ReadLe32;

} // namespace tarnvik
