// The master DCF form of a network description, read with the data sheet
// reader: the master's own objects describe the network (CiA 302-2).
#include <algorithm>
#include <cstdio>
#include <map>

#include "eds/data_sheet.h"
#include "master/boot/network_description.h"

namespace tarnvik::boot {
namespace {

constexpr uint16_t kConsumerHeartbeatTime = 0x1016;
constexpr uint16_t kConciseDcf = 0x1F22;
constexpr uint16_t kNmtStartup = 0x1F80;
constexpr uint16_t kSlaveAssignment = 0x1F81;
constexpr uint16_t kDeviceTypeIdentification = 0x1F84;  // then 0x1F85..0x1F88: vendor, product, revision, serial
constexpr uint16_t kBootTime = 0x1F89;

// 0x1F80 NMT startup.
constexpr uint32_t kStartAllNodes = 0x02;         // bit 1: one NMT start to all nodes
constexpr uint32_t kApplicationStartsNodes = 0x08;  // bit 3: the master does not start the nodes
// 0x1F81 NMT slave assignment.
constexpr uint32_t kIsSlave = 0x01;     // bit 0: the node belongs to the network
constexpr uint32_t kBootSlave = 0x04;   // bit 2: the master checks and configures it
constexpr uint32_t kMandatory = 0x08;   // bit 3
constexpr unsigned kRetryFactorShift = 8;   // bits 8..15: life time factor of guarding
constexpr unsigned kGuardTimeShift = 16;    // bits 16..31: guard time in ms

class MasterDcf {
public:
    MasterDcf(const eds::DataSheet &sheet) : sheet_(sheet), node_id_(sheet.node_id().value_or(0)) {}

    // The value of an entry, if it has one (ParameterValue, else DefaultValue).
    std::optional<std::vector<uint8_t>> bytes(uint16_t index, uint8_t sub) const {
        const eds::SubObject *entry = sheet_.entry(index, sub);
        if (entry == nullptr) return std::nullopt;
        const eds::Value *value = entry->configured();
        if (value == nullptr) return std::nullopt;
        return value->bytes(node_id_);
    }
    std::optional<uint32_t> number(uint16_t index, uint8_t sub) const {
        const auto value = bytes(index, sub);
        if (!value) return std::nullopt;
        uint32_t number = 0;
        for (std::size_t i = 0; i < value->size() && i < 4; ++i) number |= uint32_t{(*value)[i]} << (8 * i);
        return number;
    }
    unsigned line(uint16_t index, uint8_t sub) const {
        const eds::SubObject *entry = sheet_.entry(index, sub);
        return entry ? entry->line : 0;
    }
    bool has(uint16_t index) const { return sheet_.object(index) != nullptr; }

private:
    const eds::DataSheet &sheet_;
    uint8_t node_id_;
};

std::string where(const std::string &file, unsigned line) {
    return line == 0 ? file + ": " : file + ":" + std::to_string(line) + ": ";
}

} // namespace

DescriptionResult ReadMasterDcfText(std::string_view text, const std::string &path) {
    DescriptionResult result;
    eds::ReadResult read = eds::read_text(text, path);
    if (!read.sheet) {
        result.Error = read.error.text();
        return result;
    }
    for (const eds::Diagnostic &warning : read.sheet->warnings()) result.Warnings.push_back(warning.text());
    const MasterDcf dcf(*read.sheet);
    if (!dcf.has(kSlaveAssignment)) {
        result.Error = where(path, 0) + "no object 0x1F81 (NMT slave assignment): not a master DCF";
        return result;
    }
    NetworkDescription description;
    const uint32_t startup = dcf.number(kNmtStartup, 0).value_or(0);
    description.StartAllAtOnce = (startup & kStartAllNodes) != 0;
    description.MasterStartsNodes = (startup & kApplicationStartsNodes) == 0;
    if (const auto boot_time = dcf.number(kBootTime, 0)) description.BootTimeMs = *boot_time;

    std::map<uint8_t, uint16_t> consumer_times;
    for (unsigned sub = 1; sub <= 0xFF; ++sub) {
        const auto value = dcf.number(kConsumerHeartbeatTime, static_cast<uint8_t>(sub));
        if (!value) continue;
        const auto node = static_cast<uint8_t>(*value >> 16);
        const auto time = static_cast<uint16_t>(*value);
        if (time != 0 && node >= 1 && node <= 127) consumer_times[node] = time;
    }

    for (unsigned id = 1; id <= 127; ++id) {
        const auto sub = static_cast<uint8_t>(id);
        const uint32_t assignment = dcf.number(kSlaveAssignment, sub).value_or(0);
        if ((assignment & kIsSlave) == 0) continue;
        NodeDescription node;
        node.NodeId = sub;
        node.Name = "node " + std::to_string(id);
        node.Mandatory = (assignment & kMandatory) != 0;
        node.Configure = (assignment & kBootSlave) != 0;
        node.Start = true;
        node.LifeTimeFactor = static_cast<uint8_t>(assignment >> kRetryFactorShift);
        node.GuardTimeMs = static_cast<uint16_t>(assignment >> kGuardTimeShift);
        std::optional<uint32_t> *expected[] = {&node.Expected.DeviceType, &node.Expected.Vendor,
                                               &node.Expected.Product, &node.Expected.Revision,
                                               &node.Expected.Serial};
        for (uint16_t i = 0; i < 5; ++i) {
            // 0 leaves the part open.
            const auto value = dcf.number(static_cast<uint16_t>(kDeviceTypeIdentification + i), sub);
            if (value && *value != 0) *expected[i] = *value;
        }
        if (const auto found = consumer_times.find(sub); found != consumer_times.end())
            node.HeartbeatConsumerMs = found->second;
        if (const auto concise = dcf.bytes(kConciseDcf, sub); concise && !concise->empty()) {
            std::string problem;
            if (!ParseConciseDcf(*concise, node.Configuration, problem)) {
                result.Error = where(path, dcf.line(kConciseDcf, sub)) + "the concise DCF of node " +
                               std::to_string(id) + " (0x1F22 sub " + std::to_string(id) + "): " + problem;
                return result;
            }
        }
        if (node.HeartbeatConsumerMs != 0 && node.GuardTimeMs != 0) {
            result.Warnings.push_back(where(path, dcf.line(kSlaveAssignment, sub)) + "node " + std::to_string(id) +
                                      " has a consumer heartbeat time and a guard time: watched by its heartbeat");
            node.GuardTimeMs = 0;
            node.LifeTimeFactor = 0;
        }
        description.Nodes.push_back(std::move(node));
    }
    result.Description = std::move(description);
    return result;
}

bool ParseConciseDcf(std::span<const uint8_t> bytes, std::vector<ConfigurationValue> &values, std::string &problem) {
    const auto le = [&](std::size_t at, unsigned width) {
        uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
        return value;
    };
    if (bytes.size() < 4) {
        problem = "shorter than its 4-byte count";
        return false;
    }
    const uint32_t count = le(0, 4);
    std::size_t at = 4;
    std::vector<ConfigurationValue> read;
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes.size() - at < 7) {
            problem = "entry " + std::to_string(i + 1) + " of " + std::to_string(count) + " is cut off";
            return false;
        }
        ConfigurationValue value;
        value.Index = static_cast<uint16_t>(le(at, 2));
        value.Sub = bytes[at + 2];
        const uint32_t size = le(at + 3, 4);
        at += 7;
        if (size > bytes.size() - at) {
            problem = "entry " + std::to_string(i + 1) + " of " + std::to_string(count) + " is cut off";
            return false;
        }
        value.Bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        read.push_back(std::move(value));
    }
    if (at != bytes.size()) {
        problem = std::to_string(bytes.size() - at) + " bytes after its " + std::to_string(count) + " entries";
        return false;
    }
    values = std::move(read);
    return true;
}

std::vector<uint8_t> ComposeConciseDcf(std::span<const ConfigurationValue> values) {
    std::vector<uint8_t> bytes;
    const auto put = [&](uint32_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(static_cast<uint32_t>(values.size()), 4);
    for (const ConfigurationValue &value : values) {
        put(value.Index, 2);
        put(value.Sub, 1);
        put(static_cast<uint32_t>(value.Bytes.size()), 4);
        bytes.insert(bytes.end(), value.Bytes.begin(), value.Bytes.end());
    }
    return bytes;
}

DescriptionResult ReadDescriptionText(std::string_view text, const std::string &file) {
    // A data sheet's first text is a section header; comments (';') and a
    // byte order mark may come before it.
    std::size_t at = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (;;) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos || text[at] != ';') break;
        at = text.find('\n', at);
    }
    const bool data_sheet = at != std::string_view::npos && text[at] == '[';
    return data_sheet ? ReadMasterDcfText(text, file) : ReadYamlDescriptionText(text, file);
}

namespace {
// The file's text (at most 16 MiB), or an error.
bool read_whole(const std::string &path, std::string &text, std::string &error) {
    constexpr std::size_t kMaxSize = 16u << 20;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": cannot be opened";
        return false;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        if (text.size() > kMaxSize) {
            std::fclose(file);
            error = path + ": larger than 16 MiB: not a network description";
            return false;
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = path + ": cannot be read";
    return !failed;
}
} // namespace

DescriptionResult ReadNetworkDescription(const std::string &path) {
    std::string text, error;
    if (!read_whole(path, text, error)) return {std::nullopt, error, {}};
    return ReadDescriptionText(text, path);
}

DescriptionResult ReadMasterDcf(const std::string &path) {
    std::string text, error;
    if (!read_whole(path, text, error)) return {std::nullopt, error, {}};
    return ReadMasterDcfText(text, path);
}

DescriptionResult ReadYamlDescription(const std::string &path) {
    std::string text, error;
    if (!read_whole(path, text, error)) return {std::nullopt, error, {}};
    return ReadYamlDescriptionText(text, path);
}

} // namespace tarnvik::boot
