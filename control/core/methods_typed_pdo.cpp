// The typed PDO getters and setters: PDO data bytes as numbers.
#include <array>

#include "control/core/control_codes.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"
#include "control/core/typed_values.h"

namespace quelvar {
using namespace detail;

namespace {

// Remote request for the PDO; `unpack` runs on the answer when the code is 0.
template <typename Unpack> Short get_typed(Short BoardNo, Short Port, Long COBID, Unpack unpack) {
    auto call = entry<Entry::RemotePDO>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    DOV_Msg pdo{};
    const std::uint16_t code = call(pa.data(), bits(COBID), &pdo);
    if (code != 0) return result(code);
    unpack(pdo);
    return 0;
}

// Writes the payload from offset 0; no payload (count out of range): 0, no call.
Short set_typed(Short BoardNo, Short Port, Long COBID, const std::optional<PdoPayload> &payload) {
    auto call = entry<Entry::WritePDO>();
    if (call == nullptr) return kCodeEntryMissing;
    if (!payload) return 0;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), bits(COBID), payload->bytes.data(), 0, payload->length));
}

} // namespace

Short GetPDOByte(Short BoardNo, Short Port, Long COBID, Short *Data_0, Short *Data_1, Short *Data_2, Short *Data_3,
                 Short *Data_4, Short *Data_5, Short *Data_6, Short *Data_7) {
    const std::array<Short *, 8> outputs = {Data_0, Data_1, Data_2, Data_3, Data_4, Data_5, Data_6, Data_7};
    return get_typed(BoardNo, Port, COBID, [&](const DOV_Msg &pdo) { get_pdo_bytes(pdo, outputs); });
}

Short GetPDOShort(Short BoardNo, Short Port, Long COBID, Short *Data_0, Short *Data_1, Short *Data_2, Short *Data_3) {
    const std::array<Short *, 4> outputs = {Data_0, Data_1, Data_2, Data_3};
    return get_typed(BoardNo, Port, COBID, [&](const DOV_Msg &pdo) { get_pdo_shorts(pdo, outputs); });
}

Short GetPDOLong(Short BoardNo, Short Port, Long COBID, Long *Data_0, Long *Data_1) {
    const std::array<Long *, 2> outputs = {Data_0, Data_1};
    return get_typed(BoardNo, Port, COBID, [&](const DOV_Msg &pdo) { get_pdo_longs(pdo, outputs); });
}

Short GetPDOFloat(Short BoardNo, Short Port, Long COBID, Float *Data_0, Float *Data_1) {
    const std::array<Float *, 2> outputs = {Data_0, Data_1};
    return get_typed(BoardNo, Port, COBID, [&](const DOV_Msg &pdo) { get_pdo_floats(pdo, outputs); });
}

Short SetPDOByte(Short BoardNo, Short Port, Long COBID, Short DLen, Short Data_0, Short Data_1, Short Data_2,
                 Short Data_3, Short Data_4, Short Data_5, Short Data_6, Short Data_7) {
    const std::array<Short, 8> values = {Data_0, Data_1, Data_2, Data_3, Data_4, Data_5, Data_6, Data_7};
    return set_typed(BoardNo, Port, COBID, set_pdo_bytes(DLen, values));
}

Short SetPDOShort(Short BoardNo, Short Port, Long COBID, Short DLen, Short Data_0, Short Data_1, Short Data_2,
                  Short Data_3) {
    const std::array<Short, 4> values = {Data_0, Data_1, Data_2, Data_3};
    return set_typed(BoardNo, Port, COBID, set_pdo_shorts(DLen, values));
}

Short SetPDOLong(Short BoardNo, Short Port, Long COBID, Short DLen, Long Data_0, Long Data_1) {
    const std::array<Long, 2> values = {Data_0, Data_1};
    return set_typed(BoardNo, Port, COBID, set_pdo_longs(DLen, values));
}

Short SetPDOFloat(Short BoardNo, Short Port, Long COBID, Short DLen, Float Data_0, Float Data_1) {
    const std::array<Float, 2> values = {Data_0, Data_1};
    return set_typed(BoardNo, Port, COBID, set_pdo_floats(DLen, values));
}

} // namespace quelvar
