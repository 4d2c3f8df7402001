' Raw frames through the control, on the simulated network of this
' process: a frame sent as given (an SDO request, an NMT command of the
' application's own), the copies of what the port receives as record text,
' and the library's refusals.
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

Dim q, sim, device, rd, lost, st, tries
Set q = CreateObject("Quelvar.QuelvarCtrl.1")
Set sim = CreateObject("QuelvarTest.SimulatedNetwork")
device = sim.AddDevice(sim.PortBus(0, 1), 5)
Check q.ActiveBoard(0), 0, "ActiveBoard"
Check q.InitPort(0, 1), 0, "InitPort"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster"
Check q.AddNode(0, 1, 5), 0, "AddNode"

rd = "old"
lost = -1
Check q.ReceiveFrame(0, 1, 0, rd, lost), 100, "ReceiveFrame before listening"
Check rd, "", "no text without a frame"
Check q.ListenFrames(0, 1, True), 0, "ListenFrames True"

' The upload request of 0x1000 as a frame of the script's own; the node's
' answer comes back as a copy (the first one from node 5's SDO server).
Check q.SendFrame(0, 1, 0, &H605, 0, 8, "4000100000000000"), 0, "SendFrame of an SDO request"
For tries = 1 To 16
    Check q.ReceiveFrame(0, 1, 10000, rd, lost), 0, "ReceiveFrame"
    If Left(rd, 5) = "00585" Then Exit For
Next
Check rd, "00585084300100091010F00", "the node's answer as record text"
Check lost, 0, "nothing lost"
Check TypeName(lost), "Long", "Lost comes back as a long"

' An NMT start to node 5 as a raw frame: the node's guarding answer, which
' it sends after it took the command, tells its new state.
Check q.SendFrame(0, 1, 0, 0, 0, 2, "0105"), 0, "SendFrame of NMT start node 5"
Check q.NMTGetState(0, 1, 5, st), 0, "NMTGetState"
Check st, 5, "operational after the raw NMT frame"
Check sim.DeviceState(device), 5, "the simulated node is operational"

' Fields the library refuses.
Check q.SendFrame(0, 1, 0, &H800, 0, 0, ""), 124, "an 11-bit frame cannot carry 0x800"
Check q.SendFrame(0, 1, 0, &H100, 0, 9, ""), 124, "DLC 9"
Check q.SendFrame(0, 1, 2, &H100, 0, 0, ""), 124, "format 2"
Check q.SendFrame(0, 1, 0, &H100, 0, 264, ""), 124, "a DLC that is no byte"
Check q.SendFrame(0, 1, 1, &H18FF1234, 0, 3, "AABBCC"), 0, "a 29-bit frame"

Check q.ListenFrames(0, 1, False), 0, "ListenFrames False"
rd = "old"
Check q.ReceiveFrame(0, 1, 10000, rd, lost), 100, "ReceiveFrame after listening stopped returns at once"
Check rd, "", "and gives no text"

Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster"
Check q.SendFrame(0, 1, 0, &H100, 0, 0, ""), 50, "SendFrame without a master"
Check q.CloseBoard(0), 0, "CloseBoard"

WScript.Echo passed & " passed, " & failed & " failed"
