' Board, port, master and nodes through the control, on the simulated
' network of this process: NMT, node guarding, emergency messages, SYNC,
' shutting down and closing; the node scan; the version and the About box.
Option Explicit
Dim passed, failed
passed = 0
failed = 0

Sub Check(actual, expected, what)
    If actual = expected Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "FAIL: " & what & ": got " & actual & ", expected " & expected
    End If
End Sub

' ReadEMCY, waiting up to two seconds for a message to be filed.
Function ReadEmcyWithin(rd)
    Dim tries
    For tries = 1 To 200
        ReadEmcyWithin = q.ReadEMCY(0, 1, rd)
        If ReadEmcyWithin <> 72 Then Exit Function
        sim.Pause 10
    Next
End Function

Dim q, sim, device, version, r, st, rd, rs, before
Set q = CreateObject("Quelvar.QuelvarCtrl.1")
Set sim = CreateObject("QuelvarTest.SimulatedNetwork")
device = sim.AddDevice(sim.PortBus(0, 1), 5)
Check device <> 0, True, "a simulated node 5 on board 0, port 1"

version = q.GetVersion
Check TypeName(version), "Single", "GetVersion gives a float"
Check Abs(version - 1.2) < 0.00001, True, "GetVersion is 1.2"

Check q.ActiveBoard(0), 0, "ActiveBoard"
Check q.ActiveBoard(2) <> 0, True, "ActiveBoard of a board that is not fitted fails"
Check q.InitPort(0, 1), 0, "InitPort"
Check q.AddNode(0, 1, 5), 50, "AddNode before InitMaster"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster at 1 Mbit/s"
Check q.AddNode(0, 1, 5), 0, "AddNode finds node 5"
Check q.AddNode(0, 1, 5), 54, "AddNode of a known node"
Check q.AddNode(0, 1, 9), 52, "AddNode of a node that does not answer"
Dim found
found = "old"
Check q.ScanNodes(0, 1, 100, found), 0, "ScanNodes"
Check found, "5", "the scan finds node 5 alone"

' NMT: the node's state as it reports it.
st = -1
Check q.NMTGetState(0, 1, 5, st), 0, "NMTGetState"
Check st, &H7F, "pre-operational after boot-up"
Check TypeName(st), "Integer", "State comes back as a short"
Check q.NMTChangeState(0, 1, 5, 1), 0, "start node 5"
Check q.NMTGetState(0, 1, 5, st), 0, "NMTGetState when started"
Check st, 5, "operational"
Check sim.DeviceState(device), 5, "the node is operational"
Check q.NMTChangeState(0, 1, 5, 2), 0, "stop node 5"
Check q.SDOReadData(0, 1, 5, &H1000, 0, rd, rs, 0), 73, "no SDO to a stopped node"
Check q.NMTGetState(0, 1, 5, st), 0, "NMTGetState when stopped"
Check st, 4, "stopped"
Check q.NMTChangeState(0, 1, 5, &H80), 0, "node 5 pre-operational"
Check q.NMTGetState(0, 1, 5, st), 0, "NMTGetState when pre-operational"
Check st, &H7F, "pre-operational again"
Check q.NMTChangeState(0, 1, 9, 1), 55, "NMT command to an unknown node"

' SYNC every 10 ms, then off.
Check q.SendSYNC(0, 1, &H80, 10), 0, "SendSYNC every 10 ms"
before = sim.SentCount(0, 1)
sim.Pause 200
Check sim.SentCount(0, 1) - before >= 5, True, "SYNC frames go out"
Check q.SendSYNC(0, 1, &H80, 0), 0, "SendSYNC off"

' Emergency messages in the order they came, then none.
rd = "old"
Check q.ReadEMCY(0, 1, rd), 72, "no emergency message yet"
Check rd, "", "RData empty without a message"
Check sim.SendEmcy(device, &H1234, 5), 0, "node 5 signals an emergency"
Check sim.SendEmcy(device, &H5678, 1), 0, "and another"
Check ReadEmcyWithin(rd), 0, "ReadEMCY"
Check rd, "0008508" & "3412050000000000", "the first emergency message"
Check ReadEmcyWithin(rd), 0, "ReadEMCY again"
Check rd, "0008508" & "7856010000000000", "the second emergency message"
Check q.ReadEMCY(0, 1, rd), 72, "no more messages"

' Node guarding: a node that answers stays guarded; one that falls silent
' is reported through the emergency messages.
Check q.NMTGuarding(0, 1, 5, 50, 3), 0, "NMTGuarding every 50 ms, life time 150 ms"
sim.Pause 400
Check q.ReadEMCY(0, 1, rd), 72, "an answering node is not lost"
Check sim.SetConnected(device, 0), 0, "node 5 unplugged"
Check ReadEmcyWithin(rd), 0, "ReadEMCY after the node fell silent"
Check rd, "0008508" & "3081110700000000", "the life-guard record of node 5"
Check sim.SetConnected(device, 1), 0, "node 5 plugged in again"

' Removing, resetting and adding nodes.
Check q.RemoveNode(0, 1, 5), 0, "RemoveNode"
Check q.SDOReadData(0, 1, 5, &H1000, 0, rd, rs, 0), 55, "no SDO to a removed node"
Check q.AddNode(0, 1, 5), 0, "AddNode again"
Check q.NMTChangeState(0, 1, 5, &H81), 0, "reset node 5"
Check q.NMTGetState(0, 1, 5, st), 55, "a reset node is no longer known"
sim.Pause 50
Check q.AddNode(0, 1, 5), 0, "AddNode after the reset"

' Stop and restart the master, close the board.
Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster"
Check q.AddNode(0, 1, 5), 50, "AddNode while the master is stopped"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster again"
Check q.AddNode(0, 1, 5), 0, "AddNode on the restarted master"
Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster again"
Check q.CloseBoard(0), 0, "CloseBoard"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500) <> 0, True, "InitMaster on a closed board fails"

' The About box needs no master library and no display here.
q.AboutBox
Check Err.Number, 0, "AboutBox"

WScript.Echo passed & " passed, " & failed & " failed"
