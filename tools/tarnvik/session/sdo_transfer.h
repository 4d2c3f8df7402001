// Whole objects read and written on the session's port by the transfer
// driver (transfer/sdo_transfer.h), with the progress line and Ctrl-C;
// aborts and broken transfers turned into failures that name the object,
// the abort code and its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/sdo_transfer.h"

namespace cli {

class Session;

// Auto: uploads of domains and downloads of 128 bytes or more by block,
// segmented when the node lacks block; Always: --block; Never: --no-block.
using BlockUse = transfer::Block;

// The type an object is read as, when the caller has one: its fixed size in
// bytes (0: strings and domains) and the name the warning gives it.
struct ReadAs {
    unsigned size = 0;
    std::string type_name;
};

// The object's bytes. `block` says whether to start with a block upload.
// Failures name the object "node 5 1017.00", followed by `name` when given.
// With `as`, an expedited answer without size is taken for a smaller type
// by the rule of transfer::FitToType, with a warning on standard error;
// any other mismatch of sizes is left to the caller (the bytes as they came).
std::vector<uint8_t> UploadObject(Session &session, uint8_t node, uint16_t index, uint8_t sub, BlockUse block,
                                  bool domain, const std::string &name = "", const ReadAs &as = {});

void DownloadObject(Session &session, uint8_t node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data,
                    BlockUse block, const std::string &name = "");

// Up to 4 bytes read as a number (an expedited upload); nothing on an abort
// when `abort_code` is given (it receives the code), else a failure.
uint32_t ReadNumber(Session &session, uint8_t node, uint16_t index, uint8_t sub, uint32_t *abort_code = nullptr);

} // namespace cli
