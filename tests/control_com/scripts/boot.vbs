' The network boot through the control, on the simulated network of this
' process: the example master DCF's eight nodes booted to operational, a
' node's state and words, the boot's events, a node the description does not
' name.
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

Dim q, sim, bus, i, fso, path, code, node, state, text, events
Set q = CreateObject("Quelvar.QuelvarCtrl.1")
Set sim = CreateObject("QuelvarTest.SimulatedNetwork")
bus = sim.PortBus(0, 1)
For i = 2 To 9
    Check sim.AddDevice(bus, i) <> 0, True, "node " & i
Next
Set fso = CreateObject("Scripting.FileSystemObject")
path = fso.GetAbsolutePathName(fso.BuildPath(fso.GetParentFolderName(WScript.ScriptFullName), _
                                             "..\..\..\datasheets\network_io8.dcf"))

Check q.ActiveBoard(0), 0, "ActiveBoard"
Check q.InitPort(0, 1), 0, "InitPort"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster at 1 Mbit/s"
Check q.BootStart(0, 1, path), 0, "BootStart " & path

' The events as they come, until the boot is no longer booting.
node = CInt(0)
state = CInt(0)
text = ""
events = 0
Do
    code = q.BootReadEvent(0, 1, CLng(60000), node, state, text)
    If code <> 0 Then Exit Do
    events = events + 1
    If node = 0 And state <> 1 Then Exit Do
Loop
Check code, 0, "BootReadEvent"
Check state, 2, "the boot is done: " & text
Check events > 8 * 5, True, "every node waited, was checked, configured, ready and started"

Check q.BootNodeState(0, 1, 5, state, text), 0, "BootNodeState of node 5"
Check state, 5, "node 5 operational"
Check text, "", "no error"
Check q.BootNodeState(0, 1, 1, state, text), 152, "node 1 is not in the description"
Check q.BootStop(0, 1), 0, "BootStop"
Check q.BootNodeState(0, 1, 0, state, text), 0, "BootNodeState of the boot"
Check state, 4, "stopped"
Check text, "stopped by the application", "why"

Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster"
Check q.CloseBoard(0), 0, "CloseBoard"
WScript.Echo passed & " passed, " & failed & " failed"
