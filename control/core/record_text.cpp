#include "control/core/record_text.h"

#include <algorithm>
#include <cstdio>

namespace quelvar {

std::string record_text(const DOV_Msg &record) {
    // Longest text: "255" + "FFFFFFFF" + "255" + "255" + 16 digits = 33.
    char text[40] = {};
    int length = std::snprintf(text, sizeof text, "%u%04X%u%u", unsigned{record.Format}, unsigned{record.CobId},
                               unsigned{record.Rtr}, unsigned{record.Dlc});
    const std::size_t data_bytes = std::min<std::size_t>(record.Dlc, sizeof record.Data);
    for (std::size_t i = 0; i < data_bytes && length > 0 && length < static_cast<int>(sizeof text); ++i) {
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%02X",
                                unsigned{record.Data[i]});
    }
    return text;
}

} // namespace quelvar
