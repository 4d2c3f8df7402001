' Watching a node by its heartbeat through the control, on the simulated
' network of this process: the node's producer time, no report while it
' beats, the heartbeat-lost record once it falls silent, and heartbeat and
' guarding refusing each other on one node.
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

Dim q, sim, bus, device, rd, st
Set q = CreateObject("Quelvar.QuelvarCtrl.1")
Set sim = CreateObject("QuelvarTest.SimulatedNetwork")
bus = sim.PortBus(0, 1)
device = sim.AddDevice(bus, 5)
Check device <> 0, True, "a simulated node 5 on board 0, port 1"

Check q.ActiveBoard(0), 0, "ActiveBoard"
Check q.InitPort(0, 1), 0, "InitPort"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster at 1 Mbit/s"
Check q.AddNode(0, 1, 5), 0, "AddNode finds node 5"
Check q.NMTChangeState(0, 1, 5, 1), 0, "start node 5"
Check q.NMTHeartbeat(0, 1, 9, 20, 100), 55, "NMTHeartbeat of an unknown node"

' The node beats every 20 ms; ten beats span two consumer times of 100 ms.
Check q.NMTHeartbeat(0, 1, 5, 20, 100), 0, "NMTHeartbeat: produce every 20 ms, consume within 100 ms"
Check sim.ReadObjectLong(device, &H1017, 0), 20, "the node's producer heartbeat time"
Check sim.WaitForFrames(bus, &H705, 10, 2000) >= 10, True, "node 5 beats"
rd = "old"
Check q.ReadEMCY(0, 1, rd), 72, "no emergency message while the node beats"
Check rd, "", "RData empty without a message"
st = -1
Check q.NMTGetState(0, 1, 5, st), 0, "NMTGetState of a watched node"
Check st, 5, "operational"

' Unplugged, it falls silent: the heartbeat-lost record of node 5.
Check sim.SetConnected(device, 0), 0, "node 5 unplugged"
Check ReadEmcyWithin(rd), 0, "ReadEMCY after the node fell silent"
Check rd, "0008508" & "3081110501000000", "the heartbeat-lost record of node 5"
Check sim.SetConnected(device, 1), 0, "node 5 plugged in again"
Check sim.WaitForFrames(bus, &H705, 3, 2000) >= 3, True, "node 5 beats again"

' Watched or guarded, not both.
Check q.NMTGuarding(0, 1, 5, 50, 3), 127, "NMTGuarding of a watched node"
Check q.NMTHeartbeat(0, 1, 5, 0, 0), 0, "NMTHeartbeat off"
Check sim.ReadObjectLong(device, &H1017, 0), 0, "the node's heartbeat is off"
Check q.NMTGuarding(0, 1, 5, 50, 3), 0, "NMTGuarding every 50 ms"
Check q.NMTHeartbeat(0, 1, 5, 20, 100), 127, "NMTHeartbeat of a guarded node"
Check sim.ReadObjectLong(device, &H1017, 0), 0, "nothing written to a guarded node"
Check q.NMTGuarding(0, 1, 5, 0, 0), 0, "NMTGuarding off"

Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster"
Check q.CloseBoard(0), 0, "CloseBoard"

WScript.Echo passed & " passed, " & failed & " failed"
