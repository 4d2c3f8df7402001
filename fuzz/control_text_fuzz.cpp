// The control's text conversions against independent readings of the same
// rules: hex pairs as strtoul reads two characters, the record text parsed
// back field by field, buffers never longer than documented.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "control/core/hex_pairs.h"
#include "control/core/record_text.h"
#include "control/core/typed_values.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::uint8_t reference_pair(std::string_view text, std::size_t position) {
    char two[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = position + i;
        if (at >= text.size() || text[at] == '\0') break;
        two[i] = text[at];
    }
    return static_cast<std::uint8_t>(std::strtoul(two, nullptr, 16));
}

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    check(c >= 'A' && c <= 'F'); // upper case only
    return static_cast<unsigned>(c - 'A' + 10);
}

void check_record_text(const std::uint8_t *data, std::size_t size) {
    DOV_Msg record{};
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    const std::string text = quelvar::record_text(record);
    check(text.size() <= 33);
    // Format and RTR print in decimal, the COB-ID in at least four hex digits.
    const std::string format = std::to_string(record.Format);
    check(text.compare(0, format.size(), format) == 0);
    const unsigned data_bytes = record.Dlc < 8 ? record.Dlc : 8;
    const std::string dlc = std::to_string(record.Dlc);
    const std::string tail_expected = [&] {
        std::string t = std::to_string(record.Rtr) + dlc;
        for (unsigned i = 0; i < data_bytes; ++i) {
            static const char digits[] = "0123456789ABCDEF";
            t += digits[record.Data[i] >> 4];
            t += digits[record.Data[i] & 15];
        }
        return t;
    }();
    check(text.size() >= format.size() + 4 + tail_expected.size());
    check(text.compare(text.size() - tail_expected.size(), tail_expected.size(), tail_expected) == 0);
    const std::string cob = text.substr(format.size(), text.size() - format.size() - tail_expected.size());
    std::uint32_t value = 0;
    for (char c : cob) value = value << 4 | hex_value(c);
    check(value == record.CobId);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    for (std::size_t position = 0; position < size + 2 && position < 64; ++position)
        check(quelvar::hex_pair(text, position) == reference_pair(text, position));

    const auto block = quelvar::block_download_data(text);
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (i < quelvar::kBlockDataBytes && 2 * i < size) check(block[i] == reference_pair(text, 2 * i));
        else check(block[i] == 0);
    }

    const std::size_t pairs = size ? data[0] % 9 : 0;
    const auto pdo = quelvar::pdo_hex_data(text, pairs);
    for (std::size_t i = 0; i < pdo.size(); ++i) check(pdo[i] == (i < pairs ? reference_pair(text, 2 * i) : 0));

    const std::size_t sdo_pairs = size > 1 ? (data[1] * 4u) % (quelvar::kSdoDownloadBufferBytes + 1) : 0;
    const auto sdo = quelvar::sdo_download_data(text, sdo_pairs);
    for (std::size_t i = 0; i < sdo.size(); ++i) {
        if (i < sdo_pairs) check(sdo[i] == reference_pair(text, 2 * i));
        else if (i < size && i < quelvar::kSdoDownloadBufferBytes - 1) check(sdo[i] == data[i]);
        else check(sdo[i] == 0);
    }

    check_record_text(data, size);
    return 0;
}
