// The SLCAN back end: one serial-line adapter (or pty) per port. A reader
// thread cuts the byte stream into frames and files them; a writer thread
// writes the queued lines, many per system call.
#pragma once

#include <memory>
#include <string>

#include "drivers/links/link.h"

namespace zandrel::slcan {

// Opens the device at the serial line speed and starts its threads; the
// adapter stays closed (no frames) until configure(). Null, with `error`
// set, when the device cannot be opened.
std::unique_ptr<ports::Link> open_slcan_link(const std::string &device, uint32_t line_speed,
                                             ports::LinkEvents &events, std::string &error);

} // namespace zandrel::slcan
