"""A script written as users of the widely used Python CANopen library write
theirs (object names from the data sheet, PDOs configured through objects, a
scan, NMT by state names, SYNC, raw frames) runs against a simulated node
with only the import and the constructor changed. The two changed lines are
marked; everything else is as such a script has it."""

import os

from tarnvik import sim

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
EDS = os.path.join(ROOT, "datasheets", "zandrel_io401.eds")

SCRIPT = '''
import time

import tarnvik as canopen                                       # changed: the import

network = canopen.Master(board=0, port=1, interface="sim")     # changed: the constructor
network.connect(bustype="socketcan", channel="can0", bitrate=500000)

network.scanner.search()
time.sleep(0.05)
for node_id in network.scanner.nodes:
    print("Found node %d!" % node_id)

node = network.add_node(5, EDS)
print(node.sdo["Manufacturer device name"].raw)
print("vendor 0x%08X" % node.sdo["Identity object"]["Vendor-ID"].raw)
print("device type 0x%08X" % node.sdo[0x1000].raw)
node.sdo["Producer heartbeat time"].raw = 100
print("heartbeat", node.sdo[0x1017].raw)
print("state", node.nmt.wait_for_heartbeat(timeout=2))

heartbeats = []
network.subscribe(0x705, lambda can_id, data, timestamp: heartbeats.append(data))

node.tpdo.read()
node.rpdo.read()
node.tpdo[1].clear()
node.tpdo[1].add_variable("Read input 8-bit", 1)
node.tpdo[1].add_variable("Read analogue input 16-bit", 1)
node.tpdo[1].trans_type = 1
node.tpdo[1].event_timer = 0
node.tpdo[1].enabled = True
node.tpdo.save()
node.rpdo[1].clear()
node.rpdo[1].add_variable("Write output 8-bit", "Write output 1h-8h")
node.rpdo[1].enabled = True
node.rpdo.save()

network.nmt.state = "OPERATIONAL"
network.sync.start(0.01)
node.tpdo[1].wait_for_reception(timeout=5)
print("inputs", node.tpdo[1]["Read input 8-bit.Read input 1h-8h"].raw)
print("analogue", node.tpdo[1]["Read analogue input 16-bit.Read analogue input 1h"].raw)
network.sync.stop()

node.rpdo[1]["Write output 8-bit.Write output 1h-8h"].raw = 0x5A
node.rpdo[1].transmit()
network.send_message(0x000, [0x80, 5])                          # raw NMT: pre-operational
print("state after raw NMT", node.nmt.wait_for_heartbeat(timeout=2))
print("heard heartbeats", len(heartbeats) > 0)

network.sync.stop()
network.disconnect()
'''


def test_an_anchor_style_script_runs_against_a_simulated_node(world, capsys):
    bus = sim.port_bus(0, 1)
    device = sim.add_device_from_file(bus, 5, EDS, silent_boot=True)
    device.set_digital_input(1, 0xA5)
    device.set_analog_input(1, -250)
    exec(compile(SCRIPT, "anchor_style_script", "exec"), {"EDS": EDS})
    printed = capsys.readouterr().out.splitlines()
    assert printed == [
        "Found node 5!",
        device.read_object(0x1008, 0).decode(),
        "vendor 0x00005A44",
        "device type 0x000F0191",
        "heartbeat 100",
        "state PRE-OPERATIONAL",
        "inputs 165",
        "analogue -250",
        "state after raw NMT PRE-OPERATIONAL",
        "heard heartbeats True",
    ]
    assert device.digital_output(1) == 0x5A
    assert device.state == 0x7F
