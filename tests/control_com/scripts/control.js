// The control from JScript: created by its ProgID, driving the simulated
// network. JScript passes every argument by value, so methods with outputs
// run and return their codes, and results are read back on the node.
var passed = 0, failed = 0;

function check(actual, expected, what) {
    if (actual === expected) {
        passed++;
    } else {
        failed++;
        WScript.Echo("FAIL: " + what + ": got " + actual + ", expected " + expected);
    }
}

var q = new ActiveXObject("Quelvar.QuelvarCtrl.1");
var sim = new ActiveXObject("QuelvarTest.SimulatedNetwork");
var device = sim.AddDevice(sim.PortBus(0, 1), 5);

check(Math.abs(q.GetVersion() - 1.2) < 1e-6, true, "GetVersion is 1.2");
check(q.ActiveBoard(0), 0, "ActiveBoard");
check(q.InitPort(0, 1), 0, "InitPort");
check(q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster");
check(q.AddNode(0, 1, 5), 0, "AddNode");

// Methods with outputs: the calls run and return their codes.
check(q.NMTGetState(0, 1, 5, 0), 0, "NMTGetState");
check(q.SDOReadData(0, 1, 5, 0x1000, 0, "", 0, 0), 0, "SDOReadData");
check(q.ReadSDOLong(0, 1, 5, 0x1000, 0, 0), 0, "ReadSDOLong");
check(q.ReadSDOShort(0, 1, 5, 0x5555, 0, 0), 200, "ReadSDOShort of a missing object");
check(q.ReadDI(0, 1, 9, 1, 0), 55, "ReadDI of an unknown node");
check(q.ReadEMCY(0, 1, ""), 72, "ReadEMCY with nothing waiting");

// Writes, seen on the node.
check(q.WriteSDOShort(0, 1, 5, 0x6411, 1, -300), 0, "WriteSDOShort");
check(sim.GetOutput16(device, 1), -300, "analogue output 1");
check(q.WriteDO(0, 1, 5, 2, 0x5A), 0, "WriteDO");
check(sim.GetOutput8(device, 2), 0x5A, "digital outputs 2");
check(q.SDOWriteData(0, 1, 5, 0x6200, 1, 1, "", "C3", 0), 0, "SDOWriteData");
check(sim.GetOutput8(device, 1), 0xC3, "digital outputs 1");
check(q.NMTChangeState(0, 1, 5, 1), 0, "start node 5");
check(q.SetPDOByte(0, 1, 0x205, 2, 0x12, 0x34, 0, 0, 0, 0, 0, 0), 0, "SetPDOByte");
check(sim.GetOutput8(device, 1), 0x12, "RPDO 1: group 1");
check(sim.GetOutput8(device, 2), 0x34, "RPDO 1: group 2");
check(q.GetPDOByte(0, 1, 0x185, 0, 0, 0, 0, 0, 0, 0, 0), 0, "GetPDOByte");

// Wrong calls raise errors that JScript can catch.
var raised = 0;
try { q.ActiveBoard(); } catch (e) { raised = e.number; }
check(raised !== 0, true, "too few arguments raise an error");
raised = 0;
try { q.ActiveBoard("board"); } catch (e) { raised = e.number; }
check(raised !== 0, true, "text that is no number raises an error");

q.AboutBox();
check(q.ShutdownMaster(0, 1), 0, "ShutdownMaster");
check(q.CloseBoard(0), 0, "CloseBoard");
WScript.Echo(passed + " passed, " + failed + " failed");
