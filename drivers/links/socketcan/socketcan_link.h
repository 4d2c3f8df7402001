// The SocketCAN back end (Linux): one raw CAN socket per port, a reader
// thread filing its frames, error frames turned into CAN_Status bits. The
// frame path runs on any descriptor that carries can_frame records, so that
// it can be tested over a socketpair where the kernel has no CAN support.
#pragma once

#include <memory>
#include <string>

#include "drivers/links/link.h"
#include "platform/can_socket.h"

namespace zandrel::socketcan {

// Conversions between the driver's message record and the kernel's frame.
platform::CanRecord to_record(const DOV_Msg &msg);
DOV_Msg to_message(const platform::CanRecord &record); // a data or remote frame, not an error frame

// A raw socket on the interface ("can0"). The bit rate is the interface's,
// set by the system (ip link set can0 type can bitrate 500000). Null, with
// `error` set, when it cannot be opened.
std::unique_ptr<ports::Link> open_socketcan_link(const std::string &interface, ports::LinkEvents &events,
                                                 std::string &error);

// The same over a socket the caller opened (the link owns it); a lost socket
// is not opened again.
std::unique_ptr<ports::Link> adopt_socketcan_link(std::unique_ptr<platform::CanSocket> socket,
                                                  ports::LinkEvents &events, std::string &error);

} // namespace zandrel::socketcan
