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
    assert len(python_examples()) == 3


@pytest.mark.parametrize("number", range(len(python_examples())))
def test_a_readme_example_runs(world, monkeypatch, capsys, number):
    monkeypatch.chdir(ROOT)
    bus = sim.port_bus(0, 1)
    sim.add_device(bus, 5, silent_boot=True)
    sim.add_device(bus, 6, silent_boot=True, time_object=False)
    exec(compile(python_examples()[number], "README.md example %d" % (number + 1), "exec"), {})
    capsys.readouterr()
