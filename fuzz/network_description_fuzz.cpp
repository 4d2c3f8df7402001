// The network description readers on arbitrary text, in both forms (the
// first byte picks the form the rest is read as; a text of either form read
// by content too), and the concise DCF parser on arbitrary bytes: a
// description or one error naming the file, never a crash; a description's
// nodes have ids 1..127 in ascending order; a concise DCF parsed composes
// back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "master/boot/network_description.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_result(const tarnvik::boot::DescriptionResult &result, const std::string &file) {
    if (!result.Description) {
        check(result.Error.rfind(file, 0) == 0);
        return;
    }
    unsigned last = 0;
    for (const tarnvik::boot::NodeDescription &node : result.Description->Nodes) {
        check(node.NodeId >= 1 && node.NodeId <= 127 && node.NodeId > last);
        last = node.NodeId;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    // Files a YAML description names are looked for in a folder that is not there.
    const std::string file = "/nonexistent-tarnvik-fuzz/net";
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: check_result(tarnvik::boot::ReadYamlDescriptionText(text, file), file); break;
    case 1: check_result(tarnvik::boot::ReadMasterDcfText(text, file), file); break;
    case 2: check_result(tarnvik::boot::ReadDescriptionText(text, file), file); break;
    default: {
        std::vector<tarnvik::boot::ConfigurationValue> values;
        std::string problem;
        const std::span<const uint8_t> bytes(data + 1, size - 1);
        if (tarnvik::boot::ParseConciseDcf(bytes, values, problem)) {
            const std::vector<uint8_t> again = tarnvik::boot::ComposeConciseDcf(values);
            check(again.size() == bytes.size() && std::equal(again.begin(), again.end(), bytes.begin()));
        } else {
            check(!problem.empty());
        }
    }
    }
    return 0;
}
