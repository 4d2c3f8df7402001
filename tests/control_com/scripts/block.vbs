' Block transfers through the control: block uploads read with
' SDOReadBlock, block downloads sent sub-block by sub-block with
' SDOWriteBlock, against a simulated node.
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

' The hex text of bytes first .. first + count - 1 of the pattern i mod 251.
Function PatternHex(first, count)
    Dim i, text
    text = ""
    For i = first To first + count - 1
        text = text & Right("0" & Hex((i + 1) Mod 251), 2)
    Next
    PatternHex = text
End Function

' Do bytes of the domain on the node follow that pattern?
Function DomainFollowsPattern(count)
    Dim i
    DomainFollowsPattern = True
    For i = 0 To count - 1 Step 37
        If sim.ObjectByte(device, &H2000, 0, i) <> (i + 1) Mod 251 Then DomainFollowsPattern = False
    Next
    If sim.ObjectByte(device, &H2000, 0, count - 1) <> count Mod 251 Then DomainFollowsPattern = False
End Function

Dim q, sim, device, rd, rs, ack, r, calls, name, i
Set q = CreateObject("Quelvar.QuelvarCtrl.1")
Set sim = CreateObject("QuelvarTest.SimulatedNetwork")
device = sim.AddDevice(sim.PortBus(0, 1), 5)
Check q.ActiveBoard(0), 0, "ActiveBoard"
Check q.InitPort(0, 1), 0, "InitPort"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster"
Check q.AddNode(0, 1, 5), 0, "AddNode"

' A block upload of one sub-block: the device name as text.
name = ""
For i = 0 To sim.ObjectSize(device, &H1008, 0) - 1
    name = name & Chr(sim.ObjectByte(device, &H1008, 0, i))
Next
Check q.SDOReadData(0, 1, 5, &H1008, 0, rd, rs, 1), 92, "SDOReadData opens a block upload"
Check rd, "", "no text while the transfer goes on"
Check q.SDOReadBlock(0, 1, 5, rd), 0, "SDOReadBlock of the one sub-block"
Check rd, name, "the device name"

' A block upload of several sub-blocks: 92 for each, then 0.
Check q.SDOReadData(0, 1, 5, &H2000, 0, rd, rs, 1), 92, "SDOReadData opens a block upload of the domain"
calls = 0
Do
    r = q.SDOReadBlock(0, 1, 5, rd)
    calls = calls + 1
    If r = 92 Then Check rd, "", "no text for a sub-block that is not the whole transfer"
Loop While r = 92 And calls < 20
Check r, 0, "the transfer ends"
Check calls >= 5, True, "at least five sub-blocks for 4096 bytes"

' A block download of three segments.
Check q.SDOWriteBlock(0, 1, 5, ack, "01"), 98, "SDOWriteBlock with no download open"
Check q.SDOWriteData(0, 1, 5, &H2000, 0, 20, rd, "", 1), 93, "SDOWriteData opens a block download"
ack = -1
Check q.SDOWriteBlock(0, 1, 5, ack, PatternHex(0, 20)), 0, "SDOWriteBlock of 20 bytes"
Check ack, 3, "three segments acknowledged"
Check sim.ObjectSize(device, &H2000, 0), 20, "20 bytes on the node"
Check DomainFollowsPattern(20), True, "the bytes written"

' A block download of two sub-blocks: 889 bytes, then 111.
Check q.SDOWriteData(0, 1, 5, &H2000, 0, 1000, rd, "", 1), 93, "SDOWriteData opens a download of 1000 bytes"
Check q.SDOWriteBlock(0, 1, 5, ack, PatternHex(0, 889)), 93, "first sub-block"
Check ack, 127, "127 segments acknowledged"
Check q.SDOWriteBlock(0, 1, 5, ack, PatternHex(889, 111)), 0, "second sub-block"
Check ack, 16, "16 segments acknowledged"
Check sim.ObjectSize(device, &H2000, 0), 1000, "1000 bytes on the node"
Check DomainFollowsPattern(1000), True, "the bytes written"

Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster"
Check q.CloseBoard(0), 0, "CloseBoard"
WScript.Echo passed & " passed, " & failed & " failed"
