"""Every code the C headers define is known to the package by its name and
value (the package's tables are generated from the C++ lists, held against
them by python.tables_current; this holds those lists against the headers)."""

import os
import re

import pytest

from tarnvik import _tables, code_name, errors

INCLUDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include")


def header_codes(path, prefix):
    with open(os.path.join(INCLUDE, path)) as header:
        text = re.sub(r"/\*.*?\*/", " ", header.read(), flags=re.DOTALL)
    return {name: int(value, 0) for name, value in re.findall(r"\b(%s\w*)\s*=\s*(0x[0-9A-Fa-f]+|\d+)" % prefix, text)}


@pytest.mark.parametrize("path, prefix", [("tarnvik/tarnvik.h", "DOV_(?:OK|ERR_|SEG_|BLOCK_|NODE_USABLE)"),
                                          ("zandrel/zandrel.h", "ZANDREL_(?:OK|ERR_)"),
                                          ("zandrel/sim.h", "ZSIM_ERR_")])
def test_every_code_of_the_header_is_known_by_name(path, prefix):
    declared = header_codes(path, prefix)
    assert len(declared) >= 2
    for name, value in declared.items():
        if name == "ZANDREL_OK":
            continue  # 0 is DOV_OK in the one table
        assert code_name(value) == name, (name, value)
        assert errors.code_value(name) == value


def test_every_device_control_code_is_known_by_name():
    declared = header_codes("zandrel/sim_device.h", "ZSIM_DEVICE_ERR_")
    assert declared and {value: name for name, value in declared.items()} == {
        value: name for value, (name, text) in _tables.DEVICE_CONTROL_CODES.items()}


def test_the_scan_constants_are_the_header_s():
    with open(os.path.join(INCLUDE, "tarnvik", "tarnvik.h")) as header:
        text = header.read()
    for name in ("SDO", "SDO_ABORT", "ERROR_CONTROL", "RECORDS", "RECORD_SIZE"):
        value = re.search(r"#define DOV_SCAN_%s (\w+)" % name, text).group(1).rstrip("u")
        assert getattr(_tables, "SCAN_" + name) == int(value, 0)
