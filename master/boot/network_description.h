// A network description: the nodes a port's network boot checks, configures,
// starts and watches. Read from a master DCF (the master's own objects of
// CiA 302-2: 0x1F80 NMT startup, 0x1F81 slave assignment, 0x1F84..0x1F88
// expected device type and identity, 0x1F89 boot time, 0x1016 consumer
// heartbeat times, 0x1F22 concise DCFs) or from a YAML file of the same
// content (see ReadYamlDescription). Reading never throws; it gives the
// description or one error naming the file, the line and the problem.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::boot {

// One value the boot writes to a node (by SDO, in the order of its
// configuration).
struct ConfigurationValue {
    uint16_t Index = 0;
    uint8_t Sub = 0;
    std::vector<uint8_t> Bytes;
    bool operator==(const ConfigurationValue &) const = default;
};

// What a node must report; an absent part is not checked.
struct ExpectedIdentity {
    std::optional<uint32_t> DeviceType;  // 0x1000
    std::optional<uint32_t> Vendor;      // 0x1018 sub 1..4
    std::optional<uint32_t> Product;
    std::optional<uint32_t> Revision;
    std::optional<uint32_t> Serial;
    bool operator==(const ExpectedIdentity &) const = default;
};

struct NodeDescription {
    uint8_t NodeId = 0;
    std::string Name;          // as the description names it ("node 5" by default)
    bool Mandatory = false;    // the boot fails while it is not operational (or ready)
    bool Configure = true;     // checked and configured; else only started and watched
    bool Start = true;         // the master starts it
    ExpectedIdentity Expected;
    std::vector<ConfigurationValue> Configuration;
    uint16_t HeartbeatConsumerMs = 0;  // the master watches its heartbeat (0: not)
    uint16_t GuardTimeMs = 0;          // node guarding when not watched by heartbeat (0: none)
    uint8_t LifeTimeFactor = 0;
    bool operator==(const NodeDescription &) const = default;
};

inline constexpr uint32_t kDefaultBootTimeMs = 10000;

struct NetworkDescription {
    bool StartAllAtOnce = false;      // one NMT start to all nodes once the mandatory ones are ready
    bool MasterStartsNodes = true;    // false: every node is left pre-operational for the application
    uint32_t BootTimeMs = kDefaultBootTimeMs;  // the mandatory nodes' time; 0: no limit
    std::vector<NodeDescription> Nodes;        // ascending node id
    bool operator==(const NetworkDescription &) const = default;
};

struct DescriptionResult {
    std::optional<NetworkDescription> Description;
    std::string Error;                  // "file:line: problem" when there is none
    std::vector<std::string> Warnings;  // what was read in a way the file may not have meant
};

// Reads the file (at most 16 MiB) in whichever form it is in: a data sheet
// (its first text is a [section]) or YAML.
DescriptionResult ReadNetworkDescription(const std::string &path);
DescriptionResult ReadMasterDcf(const std::string &path);
// False in builds without the YAML library (the Windows build): YAML
// descriptions are then refused with an error saying so.
bool YamlDescriptionsSupported();
DescriptionResult ReadYamlDescription(const std::string &path);
// The same from a text; `file` names it in messages, and the files a YAML
// description names are relative to its folder.
DescriptionResult ReadDescriptionText(std::string_view text, const std::string &file);
DescriptionResult ReadMasterDcfText(std::string_view text, const std::string &file);
DescriptionResult ReadYamlDescriptionText(std::string_view text, const std::string &file);

// The entries of a concise DCF (CiA 302-3: a 32-bit count, then per entry
// index 16-bit, sub-index 8-bit, size 32-bit and the bytes, little-endian):
// false with `problem` when the bytes are not one.
bool ParseConciseDcf(std::span<const uint8_t> bytes, std::vector<ConfigurationValue> &values, std::string &problem);
// The concise DCF of these values (the form 0x1F22 holds).
std::vector<uint8_t> ComposeConciseDcf(std::span<const ConfigurationValue> values);

} // namespace tarnvik::boot
