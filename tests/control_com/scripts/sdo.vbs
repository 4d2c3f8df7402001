' SDO through the control: expedited and segmented transfers with the text
' methods, the typed readers and writers, and the process-image shortcuts,
' against a simulated CiA 401 node.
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

' Two hex digits per byte of an object of the simulated node.
Function ObjectHex(index, subIndex, first, count)
    Dim i, text
    text = ""
    For i = first To first + count - 1
        text = text & Right("0" & Hex(sim.ObjectByte(device, index, subIndex, i)), 2)
    Next
    ObjectHex = text
End Function

Dim q, sim, device, r, rd, rs, v, i, segments, nameSize
Set q = CreateObject("Quelvar.QuelvarCtrl.1")
Set sim = CreateObject("QuelvarTest.SimulatedNetwork")
device = sim.AddDevice(sim.PortBus(0, 1), 5)
Check q.ActiveBoard(0), 0, "ActiveBoard"
Check q.InitPort(0, 1), 0, "InitPort"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster"
Check q.AddNode(0, 1, 5), 0, "AddNode"

' Expedited upload: the response record as text, and its size.
rd = "old"
rs = -1
Check q.SDOReadData(0, 1, 5, &H1000, 0, rd, rs, 0), 0, "SDOReadData 0x1000"
Check rd, "00585084300100091010F00", "device type record"
Check rs, 4, "size of the device type"
Check q.SDOReadData(0, 1, 5, &H1018, 4, rd, rs, 0), 0, "SDOReadData 0x1018.4"
Check rd, "0058508" & "4318100405000100", "serial number record"
Check q.SDOReadData(0, 1, 5, &H5555, 0, rd, rs, 0), 0, "SDOReadData of a missing object"
Check Mid(rd, 8, 8), "80555500", "the abort is in the record"
Check Mid(rd, 16, 8), "00000206", "abort code 0x06020000"

' Segmented upload of the device name.
nameSize = sim.ObjectSize(device, &H1008, 0)
rs = -1
r = q.SDOReadData(0, 1, 5, &H1008, 0, rd, rs, 0)
Check r, 90, "SDOReadData opens a segmented upload"
Check rd, "", "no text while the transfer goes on"
Check rs, -1, "no size while the transfer goes on"
segments = 0
Do
    r = q.SDOReadSegment(0, 1, 5, rd)
    segments = segments + 1
    If r = 90 Then Check rd, "", "no text for a segment that is not the last"
Loop While r = 90 And segments < 20
Check r, 0, "the last segment"
Check segments, (nameSize + 6) \ 7, "one call per segment"
Check Left(rd, 7), "0058508", "the last segment's record"
Check Mid(rd, 10, 14), ObjectHex(&H1008, 0, nameSize - 7, 7), "the last seven characters of the name"

' Segmented download of ten bytes into the domain 0x2000.
rd = "keep"
Check q.SDOWriteData(0, 1, 5, &H2000, 0, 10, rd, "", 0), 91, "SDOWriteData opens a segmented download"
Check rd, "keep", "RData is kept while the transfer goes on"
Check q.SDOWriteSegment(0, 1, 5, rd, "0102030405060A"), 91, "first segment"
Check rd, "", "no text for the first segment"
Check q.SDOWriteSegment(0, 1, 5, rd, "0B0C0D"), 0, "last segment"
Check Left(rd, 7), "0058508", "the server's answer"
Check sim.ObjectSize(device, &H2000, 0), 10, "ten bytes written"
Check ObjectHex(&H2000, 0, 0, 10), "0102030405060A0B0C0D", "the bytes written"

' Expedited download with the text method.
Check q.SDOWriteData(0, 1, 5, &H6200, 1, 1, rd, "5A", 0), 0, "SDOWriteData of one byte"
Check Mid(rd, 8, 8), "60006201", "download response"
Check sim.GetOutput8(device, 1), &H5A, "digital outputs 1"
Check q.SDOAbortTransmission(0, 1, 5), 0, "SDOAbortTransmission"

' Typed readers.
Check q.ReadSDOLong(0, 1, 5, &H1000, 0, v), 0, "ReadSDOLong"
Check v, &HF0191, "device type as long"
Check TypeName(v), "Long", "a long"
Check sim.SetInput16(device, 1, -1234), 0, "analogue input 1"
Check q.ReadSDOShort(0, 1, 5, &H6401, 1, v), 0, "ReadSDOShort"
Check v, -1234, "analogue input as short"
Check TypeName(v), "Integer", "a short"
Check sim.SetInput16(device, 1, &H1234), 0, "analogue input 1 again"
Check q.ReadSDOByte(0, 1, 5, &H6401, 1, v), 0, "ReadSDOByte of a two-byte object"
Check v, &H34, "only the first data byte"
Check sim.SetInput8(device, 1, &H81), 0, "digital inputs 1"
Check q.ReadSDOByte(0, 1, 5, &H6000, 1, v), 0, "ReadSDOByte"
Check v, &H81, "digital inputs"
v = 7
Check q.ReadSDOShort(0, 1, 5, &H5555, 0, v), 200, "ReadSDOShort answered by an abort"
Check v, 0, "the value is 0"
Check q.ReadSDOFloat(0, 1, 5, &H6401, 1, v), 0, "ReadSDOFloat of a two-byte object"
Check v, 0, "gives 0"

' Typed writers, read back by the typed readers and on the node.
Check sim.DefineObject(device, &H2101, 0, &H16, 3), 0, "a 24-bit object"
Check sim.DefineObject(device, &H2102, 0, &H8, 4), 0, "a float object"
Check sim.DefineObject(device, &H2103, 0, &H7, 4), 0, "a 32-bit object"
Check q.WriteSDOThreeBytes(0, 1, 5, &H2101, 0, &H12ABCDEF), 0, "WriteSDOThreeBytes"
Check sim.ReadObjectLong(device, &H2101, 0), &HABCDEF, "three bytes written, the fourth dropped"
Check q.ReadSDOThreeBytes(0, 1, 5, &H2101, 0, v), 0, "ReadSDOThreeBytes"
Check v, &HABCDEF, "three bytes read"
Check q.WriteSDOFloat(0, 1, 5, &H2102, 0, 1.5), 0, "WriteSDOFloat"
Check sim.ReadObjectLong(device, &H2102, 0), &H3FC00000, "the bits of 1.5"
Check q.ReadSDOFloat(0, 1, 5, &H2102, 0, v), 0, "ReadSDOFloat"
Check v, 1.5, "1.5 read"
Check TypeName(v), "Single", "a float"
Check q.WriteSDOLong(0, 1, 5, &H2103, 0, &H7F00FF01), 0, "WriteSDOLong"
Check sim.ReadObjectLong(device, &H2103, 0), &H7F00FF01, "four bytes written"
Check q.WriteSDOShort(0, 1, 5, &H6411, 2, -2), 0, "WriteSDOShort"
Check sim.GetOutput16(device, 2), -2, "analogue output 2"
Check q.WriteSDOByte(0, 1, 5, &H6200, 2, &H3C), 0, "WriteSDOByte"
Check sim.GetOutput8(device, 2), &H3C, "digital outputs 2"

' Process-image shortcuts.
Check q.WriteDO(0, 1, 5, 1, &HA5), 0, "WriteDO"
Check sim.GetOutput8(device, 1), &HA5, "digital outputs written"
Check q.WriteAO(0, 1, 5, 1, 1000), 0, "WriteAO (after its message box)"
Check sim.GetOutput16(device, 1), 1000, "analogue output written"
Check sim.SetInput8(device, 2, &H7E), 0, "digital inputs 2"
Check q.ReadDI(0, 1, 5, 2, v), 0, "ReadDI"
Check v, &H7E, "digital inputs read"
Check sim.SetInput16(device, 3, 321), 0, "analogue input 3"
Check q.ReadAI(0, 1, 5, 3, v), 0, "ReadAI"
Check v, 321, "analogue input read"
v = 99
Check q.ReadDI(0, 1, 9, 1, v), 55, "ReadDI of an unknown node"
Check v, 99, "Value unchanged"

Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster"
Check q.CloseBoard(0), 0, "CloseBoard"
WScript.Echo passed & " passed, " & failed & " failed"
