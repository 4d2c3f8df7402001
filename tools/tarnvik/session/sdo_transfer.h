// Whole objects read and written through the master's SDO exports: the
// protocol steps of expedited, segmented and block transfers driven to the
// end, aborts turned into failures that name the code and its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class Session;

enum class BlockUse {
    Auto,   // uploads of domains and downloads of 128 bytes or more; segmented when the node lacks block
    Always, // --block
    Never   // --no-block
};

// Downloads at or above this size go by block transfer when the choice is automatic.
constexpr uint32_t kBlockDownloadThreshold = 128;

// The object's bytes. `block` says whether to start with a block upload.
// Failures name the object "node 5 1017.00", followed by `name` when given.
std::vector<uint8_t> UploadObject(Session &session, uint8_t node, uint16_t index, uint8_t sub, BlockUse block,
                                  bool domain, const std::string &name = "");

void DownloadObject(Session &session, uint8_t node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data,
                    BlockUse block, const std::string &name = "");

// Up to 4 bytes read as a number (an expedited upload); nothing on an abort
// when `abort_code` is given (it receives the code), else a failure.
uint32_t ReadNumber(Session &session, uint8_t node, uint16_t index, uint8_t sub, uint32_t *abort_code = nullptr);

} // namespace cli
