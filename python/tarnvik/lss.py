"""The layer setting services (CiA 305) of a master's port: master.lss.

    with tarnvik.Master() as master:
        for node_id, address in master.lss.number_devices(first=2):
            print(node_id, address)

Every call is one service on COB-IDs 0x7E5 / 0x7E4 and needs a library with
the DOV_LSS exports (UnsupportedError otherwise). Services whose "no" is
silence (Fastscan, identify) wait the port's scan time-out (25 ms unless
set_timeouts says otherwise); confirmed ones the answer time-out (1000 ms).
"""

import collections
from ctypes import byref, c_uint8, c_uint32

from ._values import integer
from .errors import LssRefusedError, TimeoutError, error_for

__all__ = ["Lss", "LssAddress", "BIT_TIMING"]

# The LSS address of a device: its identity object 0x1018 sub 1..4.
LssAddress = collections.namedtuple("LssAddress", "vendor product revision serial")

# The standard bit timing table (table selector 0): bits per second -> index.
BIT_TIMING = {1000000: 0, 800000: 1, 500000: 2, 250000: 3, 125000: 4, 50000: 6, 20000: 7, 10000: 8}

_INQUIRE_NODE_ID = 4
_UNCONFIGURED = 0xFF


class Lss:
    """The LSS master of one Master's port (master.lss)."""

    def __init__(self, master):
        self._master = master

    def _check(self, name, *arguments):
        code = self._master.call(name, self._master.port_address, *arguments)
        if code:
            raise error_for(code, name)

    def _confirmed(self, name, *arguments):
        error, specific = c_uint8(0), c_uint8(0)
        code = self._master.call(name, self._master.port_address, *arguments, byref(error), byref(specific))
        if code == 140:
            raise LssRefusedError(name, error.value, specific.value)
        if code:
            raise error_for(code, name)

    def _answered(self, name, *arguments):
        """True when a device answered, False on silence."""
        code = self._master.call(name, self._master.port_address, *arguments)
        if code == 100:
            return False
        if code:
            raise error_for(code, name)
        return True

    def set_timeouts(self, answer_ms=0, scan_ms=0):
        """The port's LSS time-outs (0: the default)."""
        self._check("DOV_LSSSetTimeouts", integer("answer_ms", answer_ms, 0xFFFF), integer("scan_ms", scan_ms, 0xFFFF))

    def switch_global(self, configuration):
        """Every device to configuration state (True) or waiting state (False);
        a device without a node id that was given one takes it on the way to
        waiting and boots with it."""
        self._check("DOV_LSSSwitchGlobal", 1 if configuration else 0)

    def select(self, vendor, product, revision, serial):
        """Switch state selective: the device with this LSS address alone
        enters configuration state. TimeoutError when none answers."""
        self._check("DOV_LSSSwitchSelective", *(integer(n, v, 0xFFFFFFFF) for n, v in
                                                 zip(LssAddress._fields, (vendor, product, revision, serial))))

    def configure_node_id(self, node_id):
        """Node id 1..127 (None: none) for the device in configuration state;
        it takes effect at its next communication reset. LssRefusedError when
        the device refuses it."""
        value = _UNCONFIGURED if node_id is None else integer("node_id", node_id, 127)
        if value == 0:
            raise ValueError("node_id 0 is no node id: 1..127, or None for none")
        self._confirmed("DOV_LSSConfigureNodeID", value)

    def configure_bit_timing(self, bits_per_second):
        """The pending bit rate of the device(s) in configuration state."""
        if bits_per_second not in BIT_TIMING:
            raise ValueError("no standard bit timing for %r: one of %s" % (bits_per_second, sorted(BIT_TIMING)))
        self._confirmed("DOV_LSSConfigureBitTiming", 0, BIT_TIMING[bits_per_second])

    def activate_bit_timing(self, switch_delay_ms=100):
        """The devices in configuration state switch to their pending bit rate
        after switch_delay_ms (and are silent as long again)."""
        self._check("DOV_LSSActivateBitTiming", integer("switch_delay_ms", switch_delay_ms, 0xFFFF))

    def store(self):
        """The device in configuration state keeps its node id and bit timing
        over a power cycle."""
        self._confirmed("DOV_LSSStoreConfiguration")

    def inquire(self):
        """The LSS address of the device in configuration state."""
        parts = []
        for item in range(4):
            value = c_uint32(0)
            self._check("DOV_LSSInquire", item, byref(value))
            parts.append(value.value)
        return LssAddress(*parts)

    def inquire_node_id(self):
        """Its active node id, None when it has none."""
        value = c_uint32(0)
        self._check("DOV_LSSInquire", _INQUIRE_NODE_ID, byref(value))
        return None if value.value == _UNCONFIGURED else value.value

    def identify(self, vendor, product, revision=(0, 0xFFFFFFFF), serial=(0, 0xFFFFFFFF)):
        """Whether a device with this vendor and product, revision and serial
        within the (low, high) ranges, answers."""
        return self._answered("DOV_LSSIdentifyRemoteSlave", integer("vendor", vendor, 0xFFFFFFFF),
                              integer("product", product, 0xFFFFFFFF),
                              *(integer("range", v, 0xFFFFFFFF) for v in (*revision, *serial)))

    def identify_non_configured(self):
        """Whether a device without a node id answers."""
        return self._answered("DOV_LSSIdentifyNonConfigured")

    def fastscan(self, vendor=None, product=None, revision=None, serial=None):
        """Finds one device without a node id in waiting state by Fastscan and
        leaves it alone in configuration state; the parts given are only
        checked. Its LssAddress, or None when none answered."""
        given = (vendor, product, revision, serial)
        known = (c_uint32 * 4)(*(0 if v is None else integer("part", v, 0xFFFFFFFF) for v in given))
        mask = sum(1 << i for i, v in enumerate(given) if v is not None)
        found = (c_uint32 * 4)()
        code = self._master.call("DOV_LSSFastscan", self._master.port_address, known, mask, found)
        if code == 100:
            return None
        if code:
            raise error_for(code, "DOV_LSSFastscan")
        return LssAddress(*found)

    def number_devices(self, first=2, store=False, vendor=None, product=None, revision=None):
        """Numbers every device without a node id, from `first` up: each is
        found by Fastscan (only those with the vendor, product and revision
        given, which the scan then only checks), given its id (and stores it
        with store=True) and boots with it. A list of (node_id, LssAddress)."""
        node_id = integer("first", first, 127)
        numbered = []
        self.switch_global(False)
        while True:
            address = self.fastscan(vendor, product, revision)
            if address is None:
                return numbered
            if node_id > 127:
                raise ValueError("more devices without a node id than ids from %d" % first)
            self.configure_node_id(node_id)
            if store:
                self.store()
            self.switch_global(False)
            numbered.append((node_id, address))
            node_id += 1
