"""SDO transfers with one node: whole objects in, whole objects out.

The library does one protocol step per call; the client here drives a
transfer to its end (segments, sub-blocks), so that its continuation codes
never reach the caller. It keeps to the rules of the project's C++ transfer
driver, written down once in transfer/sdo_transfer.h: block=True is its
Block::Always, block=False its Block::Never. A transfer that fails half way
is ended with a client abort, so that the node is not left waiting.
"""

import ctypes
import struct
from ctypes import byref, c_uint8, c_uint32

from . import _tables, data_sheet, dictionary
from ._values import entry_bytes, integer
from .errors import SdoAbortedError, SdoProtocolError, error_for
from .frames import MessageRecord

__all__ = ["SdoClient"]

SEGMENT_BYTES = _tables.SEGMENT_BYTES
BLOCK_UPLOAD_BYTES = _tables.BLOCK_UPLOAD_BYTES  # what one DOV_SDOReadBlock delivers at most
_ABORT = _tables.SDO_ABORT
_SPECIFIER = 0xE0       # the command specifier's bits of D0
_UPLOAD_SEGMENT = 0x00  # the server's upload segment, 000t nnnc
# DOV_SDOWriteBlock calls in a row that move nothing before the download is
# given up (a server acknowledging no segment at all).
_STALLED_SUB_BLOCK_LIMIT = _tables.STALLED_SUB_BLOCKS


class SdoClient:
    """The SDO client of one node (node.sdo)."""

    def __init__(self, node):
        self._node = node
        self._master = node.master

    # ---- by name, with the node's data sheet --------------------------------

    def __getitem__(self, key):
        """An entry or object of the node's data sheet by index or name:
        sdo["Producer heartbeat time"], sdo[0x1018][1], sdo["Identity
        object"]["Vendor-ID"] (see tarnvik.dictionary)."""
        sheet = self._node.od
        if sheet is None:
            raise dictionary.NoDataSheetError(self._node.id, key)
        found = dictionary.find(sheet, key)
        if isinstance(found, data_sheet.Entry):
            return dictionary.SdoVariable(self, found)
        if found.object_type in ("VAR", "DOMAIN"):
            return dictionary.SdoVariable(self, found.entries[0])
        return dictionary.SdoRecord(self, found)

    def __contains__(self, key):
        try:
            self[key]
            return True
        except KeyError:
            return False

    # ---- whole objects ----------------------------------------------------

    def upload(self, index, subindex=0, *, block=False):
        """Reads an object entry and returns its bytes: expedited or
        segmented as the node answers, or by block transfer when asked."""
        return self._upload(index, subindex, block)[0]

    def _upload(self, index, subindex, block=False):
        """The entry's bytes, and whether the node told their number (an
        expedited answer without size indication carries 4 bytes, of which
        only the first ones may belong to the entry)."""
        index, subindex = integer("index", index, 0xFFFF), integer("sub-index", subindex, 0xFF)
        with self._master._node_lock(self._node.id):
            record = MessageRecord()
            size = c_uint32()
            code = self._call("DOV_SDOReadData", index, subindex, byref(record), byref(size), 1 if block else 0)
            self._check_initiate(code, (0, 90, 92), "DOV_SDOReadData", index, subindex)
            return self._guarded(self._finish_upload, code, record, index, subindex)

    def download(self, index, subindex, data, *, block=False):
        """Writes `data` (bytes) into an object entry: up to 4 bytes
        expedited, more segmented, or by block transfer when asked."""
        index, subindex = integer("index", index, 0xFFFF), integer("sub-index", subindex, 0xFF)
        data = bytes(data)
        with self._master._node_lock(self._node.id):
            buffer = ctypes.create_string_buffer(data, max(len(data), 1))
            record = MessageRecord()
            code = self._call("DOV_SDOWriteData", index, subindex, len(data), byref(record), buffer,
                              1 if block else 0)
            self._check_initiate(code, (0, 91, 93), "DOV_SDOWriteData", index, subindex)
            self._guarded(self._finish_download, code, record, buffer, len(data), index, subindex)

    def abort(self):
        """Sends the client abort (general error) to the node, at once: also
        while another thread's transfer with the node runs (which then
        fails)."""
        code = self._call("DOV_SDOAbortTransmission")
        if code:
            raise error_for(code, "DOV_SDOAbortTransmission", self._node.id)

    # ---- typed entries ----------------------------------------------------

    def read_u8(self, index, subindex=0):
        return self._read_int(index, subindex, 1, False)

    def read_u16(self, index, subindex=0):
        return self._read_int(index, subindex, 2, False)

    def read_u32(self, index, subindex=0):
        return self._read_int(index, subindex, 4, False)

    def read_u64(self, index, subindex=0):
        return self._read_int(index, subindex, 8, False)

    def read_i8(self, index, subindex=0):
        return self._read_int(index, subindex, 1, True)

    def read_i16(self, index, subindex=0):
        return self._read_int(index, subindex, 2, True)

    def read_i32(self, index, subindex=0):
        return self._read_int(index, subindex, 4, True)

    def read_i64(self, index, subindex=0):
        return self._read_int(index, subindex, 8, True)

    def read_f32(self, index, subindex=0):
        return struct.unpack("<f", self._read_exact(index, subindex, 4, "f32"))[0]

    def read_f64(self, index, subindex=0):
        return struct.unpack("<d", self._read_exact(index, subindex, 8, "f64"))[0]

    def read_str(self, index, subindex=0, encoding="latin-1", *, block=False):
        """A VISIBLE_STRING entry as text (trailing NUL bytes dropped)."""
        return self.upload(index, subindex, block=block).rstrip(b"\0").decode(encoding)

    def write_u8(self, index, subindex, value):
        self._write_int(index, subindex, value, 1, False)

    def write_u16(self, index, subindex, value):
        self._write_int(index, subindex, value, 2, False)

    def write_u32(self, index, subindex, value):
        self._write_int(index, subindex, value, 4, False)

    def write_u64(self, index, subindex, value):
        self._write_int(index, subindex, value, 8, False)

    def write_i8(self, index, subindex, value):
        self._write_int(index, subindex, value, 1, True)

    def write_i16(self, index, subindex, value):
        self._write_int(index, subindex, value, 2, True)

    def write_i32(self, index, subindex, value):
        self._write_int(index, subindex, value, 4, True)

    def write_i64(self, index, subindex, value):
        self._write_int(index, subindex, value, 8, True)

    def write_f32(self, index, subindex, value):
        self.download(index, subindex, struct.pack("<f", value))

    def write_f64(self, index, subindex, value):
        self.download(index, subindex, struct.pack("<d", value))

    def write_str(self, index, subindex, text, encoding="latin-1", *, block=False):
        self.download(index, subindex, text.encode(encoding), block=block)

    def _read_exact(self, index, subindex, size, type_name):
        """The entry's bytes when they are as many as the type has; else
        SizeMismatchError (a u16 read of a 4-byte object must not give its
        low half)."""
        data, sized = self._upload(index, subindex)
        return entry_bytes(data, sized, size, self._node.id, index, subindex, type_name)

    def _read_int(self, index, subindex, size, signed):
        type_name = "%s%d" % ("i" if signed else "u", size * 8)
        return int.from_bytes(self._read_exact(index, subindex, size, type_name), "little", signed=signed)

    def _write_int(self, index, subindex, value, size, signed):
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("an integer is needed, not %r" % (value,))
        try:
            data = value.to_bytes(size, "little", signed=signed)
        except OverflowError:
            raise ValueError("%d does not fit a%s %d-bit %s" % (
                value, "n" if size == 1 else "", size * 8, "signed integer" if signed else "unsigned integer"))
        self.download(index, subindex, data)

    # ---- steps ----------------------------------------------------------------

    def _call(self, name, *arguments):
        return self._master.call(name, self._master.port_address, self._node.id, *arguments)

    def _check_initiate(self, code, accept, name, index, subindex):
        if code in accept:
            return
        if code == 100:
            # The answer may be what went missing: the node may have opened
            # the transfer.
            self._abort_quietly()
        raise self._error(code, name, index, subindex)

    def _error(self, code, name, index, subindex):
        return error_for(code, name, self._node.id, index, subindex)

    def _guarded(self, transfer, *arguments):
        """Runs the rest of an open transfer; when it fails for any reason but
        the node's own abort, the node is told with a client abort."""
        try:
            return transfer(*arguments)
        except SdoAbortedError:
            raise
        except BaseException:
            self._abort_quietly()
            raise

    def _abort_quietly(self):
        try:
            self._call("DOV_SDOAbortTransmission")
        except Exception:
            pass

    def _finish_upload(self, code, record, index, subindex):
        if code == 0:
            self._raise_if_aborted(record, index, subindex)
            return self._expedited_data(record, index, subindex), bool(record.Data[0] & 0x01)
        if code == 90:
            return self._upload_segments(_announced_size(record), index, subindex), True
        if not record.Data[0] & _tables.BLOCK_SIZE_BIT:
            # Without a size the library cannot deliver block data: end this
            # transfer and read the entry segmented instead.
            self._abort_quietly()
            return self._upload(index, subindex)
        return self._upload_blocks(_announced_size(record), index, subindex), True

    def _finish_download(self, code, record, buffer, size, index, subindex):
        if code == 0:
            self._raise_if_aborted(record, index, subindex)
            self._expect_command(record, _tables.DOWNLOAD_RESPONSE, 0xFF, index, subindex, "download initiate")
        elif code == 91:
            self._download_segments(buffer, size, index, subindex)
        else:
            self._download_blocks(buffer, size, index, subindex)

    def _raise_if_aborted(self, record, index, subindex):
        if record.Data[0] == _ABORT:
            raise SdoAbortedError(int.from_bytes(bytes(record.Data[4:8]), "little"), self._node.id, index, subindex)

    def _expect_command(self, record, value, mask, index, subindex, what):
        command = record.Data[0]
        if command & mask != value:
            raise SdoProtocolError("node %d answered the %s of 0x%04X:%02X with command 0x%02X"
                                   % (self._node.id, what, index, subindex, command))

    def _expedited_data(self, record, index, subindex):
        command = record.Data[0]
        # 010x nnes: an expedited upload response. Anything else (a segmented
        # response without size, which the library cannot continue) ends here.
        self._expect_command(record, _tables.UPLOAD_INITIATE | _tables.EXPEDITED_BIT, _SPECIFIER | _tables.EXPEDITED_BIT,
                             index, subindex, "upload initiate")
        unused = (command >> 2) & 0x03 if command & _tables.SIZE_INDICATED_BIT else 0
        return bytes(record.Data[4:8 - unused])

    def _upload_segments(self, size, index, subindex):
        record = MessageRecord()
        data = bytearray()
        while True:
            code = self._call("DOV_SDOReadSegment", byref(record))
            if code not in (0, 90):
                raise self._error(code, "DOV_SDOReadSegment", index, subindex)
            self._raise_if_aborted(record, index, subindex)
            command = record.Data[0]
            self._expect_command(record, _UPLOAD_SEGMENT, _SPECIFIER, index, subindex, "upload segment request")
            last = code == 0
            unused = (command >> 1) & 0x07 if last else 0
            segment = bytes(record.Data[1:8 - unused])
            if len(data) < size < len(data) + len(segment) and not any(segment[size - len(data):]):
                # Some device stacks mark the segment that holds the last
                # data bytes as not last (their count of unused bytes only
                # counts with the flag) and end with an empty segment: the
                # announced size tells where the data ends, zero padding after it.
                segment = segment[:size - len(data)]
            data += segment
            if len(data) > size:
                raise SdoProtocolError("node %d sent more than the %d bytes it announced for 0x%04X:%02X"
                                       % (self._node.id, size, index, subindex))
            if last:
                break
        if len(data) != size:
            raise SdoProtocolError("node %d sent %d of the %d bytes it announced for 0x%04X:%02X"
                                   % (self._node.id, len(data), size, index, subindex))
        return bytes(data)

    def _upload_blocks(self, size, index, subindex):
        buffer = (c_uint8 * BLOCK_UPLOAD_BYTES)()
        data = bytearray()
        first = True
        while True:
            code = self._call("DOV_SDOReadBlock", buffer)
            remaining = size - len(data)
            if code == 92 or (code == 0 and first and remaining):
                # 92: a sub-block's bytes; 0 from the first call: the whole
                # object came in one sub-block.
                take = min(remaining, BLOCK_UPLOAD_BYTES)
                if code == 92 and take == 0:
                    raise SdoProtocolError("node %d sent more than the %d bytes it announced for 0x%04X:%02X"
                                           % (self._node.id, size, index, subindex), code)
                data += ctypes.string_at(buffer, take)
                first = False
                if code == 92:
                    continue
                break
            if code == 0:
                break
            if code == 96:
                # The buffer starts with the message record of the server's
                # abort (all 0 when the upload failed otherwise).
                record = MessageRecord.from_buffer_copy(bytes(buffer)[:ctypes.sizeof(MessageRecord)])
                if record.CobId == _tables.SDO_RESPONSE_BASE + self._node.id:
                    self._raise_if_aborted(record, index, subindex)
            raise self._error(code, "DOV_SDOReadBlock", index, subindex)
        if len(data) != size:
            raise SdoProtocolError("node %d ended the block upload of 0x%04X:%02X after %d of %d bytes"
                                   % (self._node.id, index, subindex, len(data), size))
        return bytes(data)

    def _download_segments(self, buffer, size, index, subindex):
        record = MessageRecord()
        offset = 0
        while True:
            code = self._call("DOV_SDOWriteSegment", byref(record), byref(buffer, offset))
            if code not in (0, 91):
                raise self._error(code, "DOV_SDOWriteSegment", index, subindex)
            self._raise_if_aborted(record, index, subindex)
            self._expect_command(record, _tables.DOWNLOAD_SEGMENT_RESPONSE, _SPECIFIER, index, subindex,
                                 "download segment")
            if code == 0:
                return
            offset += SEGMENT_BYTES
            if offset >= size:
                raise SdoProtocolError("the segmented download of 0x%04X:%02X ran past its %d bytes"
                                       % (index, subindex, size), code)

    def _download_blocks(self, buffer, size, index, subindex):
        acknowledged = c_uint8()
        offset = 0
        stalled = 0
        while True:
            code = self._call("DOV_SDOWriteBlock", byref(acknowledged), byref(buffer, offset))
            if code == 0:
                return
            if code not in (93, 95):
                raise self._error(code, "DOV_SDOWriteBlock", index, subindex)
            # 93: the sub-block was taken; 95: only the first `acknowledged`
            # segments were, the rest goes again. Either way the next
            # sub-block starts after the acknowledged segments.
            step = acknowledged.value * SEGMENT_BYTES
            if offset + step >= size:
                raise SdoProtocolError("node %d acknowledged segments beyond the %d bytes of 0x%04X:%02X"
                                       % (self._node.id, size, index, subindex), code)
            offset += step
            stalled = stalled + 1 if step == 0 else 0
            if stalled >= _STALLED_SUB_BLOCK_LIMIT:
                raise self._error(code, "DOV_SDOWriteBlock", index, subindex)  # 95: the node takes nothing any more


def _announced_size(record):
    return int.from_bytes(bytes(record.Data[4:8]), "little")
