"""The README's Python examples run as written against the simulation
(nodes 5 and 6 on board 0 port 1), so that they stay true."""

import os
import re

import pytest

from tarnvik import sim

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def python_examples():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("## The Python package"):]
    section = section[:section.find("\n## ", 1) if "\n## " in section[1:] else len(section)]
    return re.findall(r"```python\n(.*?)```", section, re.DOTALL)


def test_the_readme_has_the_examples():
    assert len(python_examples()) == 4


def run_example(number, monkeypatch, capsys):
    """The example's printed lines."""
    monkeypatch.chdir(ROOT)
    bus = sim.port_bus(0, 1)
    sim.add_device(bus, 5, silent_boot=True)
    sim.add_device(bus, 6, silent_boot=True, time_object=False)
    exec(compile(python_examples()[number], "README.md example %d" % (number + 1), "exec"), {})
    return capsys.readouterr().out.splitlines()


def test_the_session_example_prints_what_its_comments_say(world, monkeypatch, capsys):
    lines = run_example(0, monkeypatch, capsys)
    # The scan, the name and identity by the sheet's names, the analogue
    # input the PDO carried (0 on a fresh device), the state after the raw
    # NMT command.
    assert lines == ["[5, 6]", "Zandrel simulated I/O device", "0x5a44 401", "0", "PRE-OPERATIONAL"]


def test_the_master_example_prints_what_its_comments_say(world, monkeypatch, capsys):
    lines = run_example(1, monkeypatch, capsys)
    # The default device's vendor id and name, and its state once started.
    assert lines[:2] == ["0x5a44 Zandrel simulated I/O device", "OPERATIONAL"]
    # The synchronous PDO decoded by its mapping: digital input 1 (8 bits)
    # and analogue input 1 (16 bits), both 0 on a fresh device.
    assert re.fullmatch(r"PdoFrame\(0x384 \[3\] 00 00 00 \{6000\.01=0, 6401\.01=0\}\) "
                        r"\{\(24576, 1\): 0, \(25601, 1\): 0\}", lines[2]), lines[2]
    # Then what waited in the queue (more answers to the SYNC), the
    # emergencies (none, unless node 6's heartbeat came late), and the
    # analogue input read by SDO.
    for line in lines[3:-1]:
        assert line.startswith("PdoFrame(0x384 [3] ") or line.startswith("6 heartbeat of node 6: "), line
    assert lines[-1] == "0"


def test_the_simulation_example_runs_silently(world, monkeypatch, capsys):
    assert run_example(2, monkeypatch, capsys) == []


def test_the_data_sheet_example_prints_the_serial_number_s_entry(world, monkeypatch, capsys):
    lines = run_example(3, monkeypatch, capsys)
    assert lines[-1].startswith("UNSIGNED32 ro 0x"), lines
