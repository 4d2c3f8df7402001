#include "control/com/identifiers.h"

namespace quelvar::com {

// {8F3B70CB-26CA-4E8A-B1F7-EEEA560BB780}
const CLSID kPropertyPageClsid = {0x8f3b70cb, 0x26ca, 0x4e8a, {0xb1, 0xf7, 0xee, 0xea, 0x56, 0x0b, 0xb7, 0x80}};

} // namespace quelvar::com
