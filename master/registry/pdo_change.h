// A change of one PDO of a node in the order CiA 301 asks for: the PDO made
// not valid (bit 31 of its COB-ID entry) before any of its parameters or its
// mapping change, and made valid again last. Devices refuse mapping changes
// while a PDO is valid; when the node refuses a step, the change puts back
// what its earlier writes replaced, newest first, so that the node ends with
// the old PDO or the new one, never a mix of both.
#pragma once

#include <cstdint>
#include <vector>

#include "master/runtime/port.h"

namespace tarnvik {

class PdoChange {
public:
    // The PDO whose communication parameter is `communication` (0x1400 + p or
    // 0x1800 + p) on node `node_id`.
    PdoChange(Port &port, uint8_t node_id, uint16_t communication);

    // Reads the PDO's COB-ID entry and, when the PDO is valid, writes it with
    // bit 31 set. 0, or the failed exchange's code (100, 125, a driver's);
    // `refused` tells that the node aborted the read or the write.
    uint16_t Disable(bool &refused);
    // The COB-ID entry as Disable read it (flag bits included).
    uint32_t EntryBefore() const { return entry_before_; }

    // Writes one parameter (`command` 0x2F, 0x2B or 0x23) after reading what
    // it holds, so that Undo can put that back (a parameter the node cannot
    // read is only written). 0 or the failed exchange's code; `refused`
    // tells that the node aborted the write.
    uint16_t Write(uint8_t command, uint16_t index, uint8_t sub, uint32_t value, bool &refused);
    // Writes the COB-ID entry, normally valid again (bit 31 clear). As Write.
    uint16_t Enable(uint32_t entry, bool &refused);

    // Puts back what the successful writes replaced, newest first; the
    // node's answers are not examined, and the first exchange that fails
    // (no answer, a driver's refusal) ends it.
    void Undo();

private:
    struct Replaced {
        uint8_t Command;
        uint16_t Index;
        uint8_t Sub;
        uint32_t Value;
    };
    uint16_t write(uint8_t command, uint16_t index, uint8_t sub, uint32_t value, bool &refused);

    Port &port_;
    uint8_t node_id_;
    uint16_t communication_;
    uint32_t entry_before_ = 0;
    uint32_t entry_now_ = 0;
    std::vector<Replaced> replaced_;
};

} // namespace tarnvik
