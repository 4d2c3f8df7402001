// A mapped port's back end as the boards hold it: the link, and the events
// it reports, routed to the port it was opened for.
#pragma once

#include <cstdint>
#include <memory>

#include "drivers/links/link.h"

namespace zandrel::boards {

class PortLinks;

class PortLink final : public ports::LinkEvents {
public:
    PortLink(PortLinks &links, uint8_t index) : links_(links), index_(index) {}

    // Set once, before the port is given this link.
    void attach(std::unique_ptr<ports::Link> link) { link_ = std::move(link); }

    ports::Link &link() { return *link_; }
    uint8_t index() const { return index_; } // board * 4 + port - 1

    void on_frames(const DOV_Msg *frames, std::size_t count) override;
    void on_overrun(uint32_t lost) override;

private:
    PortLinks &links_;
    const uint8_t index_;
    std::unique_ptr<ports::Link> link_;
};

} // namespace zandrel::boards
