// Methods of the SDO transfers: expedited, segmented and block, and the
// client abort.
#include <algorithm>
#include <array>

#include "canopen/sdo.h"
#include "control/core/control_codes.h"
#include "control/core/hex_pairs.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"

namespace quelvar {
using namespace detail;

namespace {
// DOV_SDOReadBlock copies at most one sub-block (889 bytes); the rest stays
// zero, so the text always ends inside the buffer.
constexpr std::size_t kReadBlockBufferBytes = 1200;
// Segment data of DOV_SDOWriteSegment: seven bytes.
constexpr std::size_t kSegmentHexPairs = canopen::sdo::kSegmentBytes;
// Expedited data of DOV_SDOWriteData: up to four bytes.
constexpr std::size_t kExpeditedHexPairs = canopen::sdo::kExpeditedBytes;
} // namespace

Short SDOReadData(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Bstr *RData, Short *RSize,
                  Short Block) {
    auto call = entry<Entry::SDOReadData>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    std::uint32_t size = 0;
    const Short code = with_record_text(RData, [&](DOV_Msg *record) {
        return call(pa.data(), low_byte(NodeID), word(Index), low_byte(SubIndex), record, &size, low_byte(Block));
    });
    if (code == 0 && RSize != nullptr) *RSize = static_cast<Short>(static_cast<std::uint16_t>(size));
    return code;
}

Short SDOReadSegment(Short BoardNo, Short Port, Short NodeID, Bstr *RData) {
    auto call = entry<Entry::SDOReadSegment>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return with_record_text(RData, [&](DOV_Msg *record) { return call(pa.data(), low_byte(NodeID), record); });
}

Short SDOWriteData(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long DataSize, Bstr *RData,
                   Bstr SData, Short Block) {
    auto call = entry<Entry::SDOWriteData>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    const auto data = sdo_download_data(ansi_text(SData), kExpeditedHexPairs);
    DOV_Msg record{};
    const std::uint16_t code = call(pa.data(), low_byte(NodeID), word(Index), low_byte(SubIndex), bits(DataSize),
                                    &record, data.data(), low_byte(Block));
    // RData keeps the caller's string unless there is a record to show.
    if (code == 0) store_string(RData, record_text(record));
    return result(code);
}

Short SDOWriteSegment(Short BoardNo, Short Port, Short NodeID, Bstr *RData, Bstr SData) {
    auto call = entry<Entry::SDOWriteSegment>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    const auto data = sdo_download_data(ansi_text(SData), kSegmentHexPairs);
    return with_record_text(RData,
                            [&](DOV_Msg *record) { return call(pa.data(), low_byte(NodeID), record, data.data()); });
}

Short SDOAbortTransmission(Short BoardNo, Short Port, Short NodeID) {
    auto call = entry<Entry::SDOAbortTransmission>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID)));
}

Short SDOReadBlock(Short BoardNo, Short Port, Short NodeID, Bstr *RData) {
    auto call = entry<Entry::SDOReadBlock>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    std::array<std::uint8_t, kReadBlockBufferBytes> data{};
    clear_string(RData);
    const std::uint16_t code = call(pa.data(), low_byte(NodeID), data.data());
    if (code == 0) {
        // Text objects: the bytes up to the first zero byte, as ANSI text.
        const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
        store_string(RData, std::string(data.begin(), end));
    }
    return result(code);
}

Short SDOWriteBlock(Short BoardNo, Short Port, Short NodeID, Short *Ackseq, Bstr SData) {
    auto call = entry<Entry::SDOWriteBlock>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    const auto data = block_download_data(ansi_text(SData));
    std::uint8_t ackseq = 0;
    const std::uint16_t code = call(pa.data(), low_byte(NodeID), &ackseq, data.data());
    // Acknowledged sub-block: after the last one (0) or with data remaining (93).
    if ((code == 0 || code == DOV_BLOCK_DOWNLOAD_OPEN) && Ackseq != nullptr) *Ackseq = ackseq;
    return result(code);
}

} // namespace quelvar
