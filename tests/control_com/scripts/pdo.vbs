' PDOs through the control: installing and mapping them on a simulated
' CiA 401 node, sending receive PDOs (hex text and typed setters), asking
' for transmit PDOs (remote requests and typed getters), the queue of
' received PDOs, and removing a PDO.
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

Dim q, sim, device, rd, m, b0, b1, b2, b3, b4, b5, b6, b7, s0, s1, s2, s3, l0, l1, f0, f1, drained
Set q = CreateObject("Quelvar.QuelvarCtrl.1")
Set sim = CreateObject("QuelvarTest.SimulatedNetwork")
device = sim.AddDevice(sim.PortBus(0, 1), 5)
Check q.ActiveBoard(0), 0, "ActiveBoard"
Check q.InitPort(0, 1), 0, "InitPort"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster"
Check q.AddNode(0, 1, 5), 0, "AddNode (finds the node's PDOs)"

' Configuration while the node is pre-operational. RPDO 1 (0x205) holds the
' two digital output groups, RPDO 2 (0x305) the four analogue outputs,
' TPDO 1 (0x185) the digital inputs, TPDO 2 (0x285) the analogue inputs.
Check q.RxPDOConfig(0, 1, 5, &H205, 255, 2), 0, "RxPDOConfig of RPDO 1"
Check q.RxPDOConfig(0, 1, 5, &H305, 255, 4), 0, "RxPDOConfig of RPDO 2"
Check q.TxPDOConfig(0, 1, 5, &H185, 255, 0, 2), 0, "TxPDOConfig of TPDO 1"
Check q.InstallPDO(0, 1, 5, 1, &H285, 255, 0, 0, 4), 0, "InstallPDO of TPDO 2"
' A float of the node's own into TPDO 3 (0x385) and another into RPDO 3 (0x405).
Check sim.DefineObject(device, &H2100, 0, &H8, 4), 0, "a float input object"
Check sim.DefineObject(device, &H2104, 0, &H8, 4), 0, "a float output object"
Check sim.WriteObjectLong(device, &H2100, 0, &H3FC00000, 4), 0, "input 1.5"
m = &H21000020
Check q.MappingPDO(0, 1, 5, 1, &H385, 1, m), 0, "MappingPDO of 0x2100 into TPDO 3"
Check m, &H21000020, "MappingObject is not written"
Check q.TxPDOConfig(0, 1, 5, &H385, 255, 0, 1), 0, "TxPDOConfig of TPDO 3"
m = &H21040020
Check q.MappingPDO(0, 1, 5, 0, &H405, 1, m), 0, "MappingPDO of 0x2104 into RPDO 3"
Check q.RxPDOConfig(0, 1, 5, &H405, 255, 1), 0, "RxPDOConfig of RPDO 3"
m = &HFFFFFFF
Check q.MappingPDO(0, 1, 5, 0, &H405, 2, m), 201, "a mapping entry of fewer than eight digits"
' The inputs are set before the node starts: an operational node sends its
' transmit PDOs on every change, and a remote request is answered by the
' oldest frame of the PDO not yet read.
Check sim.SetInput8(device, 1, &H3C), 0, "digital inputs 1"
Check sim.SetInput8(device, 2, &H42), 0, "digital inputs 2"
Check sim.SetInput16(device, 1, 100), 0, "analogue input 1"
Check sim.SetInput16(device, 2, -200), 0, "analogue input 2"
Check sim.SetInput16(device, 3, 300), 0, "analogue input 3"
Check sim.SetInput16(device, 4, -400), 0, "analogue input 4"
Check q.NMTChangeState(0, 1, 5, 1), 0, "start node 5"

' Receive PDOs of the node (the simulated node takes them in while they are
' sent).
Check q.WritePDO(0, 1, &H205, "A55A", 0, 2), 0, "WritePDO of two bytes"
Check sim.GetOutput8(device, 1), &HA5, "digital outputs 1"
Check sim.GetOutput8(device, 2), &H5A, "digital outputs 2"
Check q.WritePDO(0, 1, &H205, "77", 1, 1), 0, "WritePDO of the second byte only"
Check sim.GetOutput8(device, 1), &HA5, "digital outputs 1 kept"
Check sim.GetOutput8(device, 2), &H77, "digital outputs 2 changed"
Check q.WritePDO(0, 1, &H205, "A55A", 0, 9), 0, "WritePDO of nine bytes sends nothing"
Check q.SetPDOByte(0, 1, &H205, 2, &H11, &H22, 0, 0, 0, 0, 0, 0), 0, "SetPDOByte"
Check sim.GetOutput8(device, 1), &H11, "SetPDOByte: group 1"
Check sim.GetOutput8(device, 2), &H22, "SetPDOByte: group 2"
Check q.SetPDOShort(0, 1, &H305, 4, 100, -2, 300, 4000), 0, "SetPDOShort"
Check sim.GetOutput16(device, 1), 100, "SetPDOShort: channel 1"
Check sim.GetOutput16(device, 2), -2, "SetPDOShort: channel 2"
Check sim.GetOutput16(device, 3), 300, "SetPDOShort: channel 3"
Check sim.GetOutput16(device, 4), 4000, "SetPDOShort: channel 4"
Check q.SetPDOLong(0, 1, &H305, 2, &H20001, &HFFFF0003), 0, "SetPDOLong"
Check sim.GetOutput16(device, 1), 1, "SetPDOLong: channel 1"
Check sim.GetOutput16(device, 2), 2, "SetPDOLong: channel 2"
Check sim.GetOutput16(device, 3), 3, "SetPDOLong: channel 3"
Check sim.GetOutput16(device, 4), -1, "SetPDOLong: channel 4"
Check q.SetPDOLong(0, 1, &H305, 3, 0, 0), 0, "SetPDOLong of three values sends nothing"
Check sim.GetOutput16(device, 1), 1, "nothing sent"
Check q.SetPDOFloat(0, 1, &H405, 1, 2.5, 0), 0, "SetPDOFloat"
Check sim.ReadObjectLong(device, &H2104, 0), &H40200000, "the float 2.5 on the node"

' Transmit PDOs of the node, asked for with remote frames.
Check q.RemotePDO(0, 1, &H185, rd), 0, "RemotePDO of TPDO 1"
Check rd, "0018502" & "3C42", "the digital inputs"
b2 = 77
b3 = 77
b7 = 77
Check q.GetPDOByte(0, 1, &H185, b0, b1, b2, b3, b4, b5, b6, b7), 0, "GetPDOByte"
Check b0, &H3C, "byte 0"
Check b1, &H42, "byte 1"
Check b2, 77, "byte 2 beyond the DLC is kept"
Check b7, 77, "byte 7 beyond the DLC is kept"
Check q.GetPDOShort(0, 1, &H285, s0, s1, s2, s3), 0, "GetPDOShort"
Check s0, 100, "short 0"
Check s1, -200, "short 1"
Check s2, 300, "short 2"
Check s3, -400, "short 3"
Check q.GetPDOLong(0, 1, &H285, l0, l1), 0, "GetPDOLong"
Check l0, -13107100, "long 0 (64 00 38 FF)"
Check l1, -26214100, "long 1 (2C 01 70 FE)"
f1 = 9
Check q.GetPDOFloat(0, 1, &H385, f0, f1), 0, "GetPDOFloat"
Check f0, 1.5, "float 0"
Check TypeName(f0), "Single", "a float"
Check f1, 9, "float 1 beyond the DLC is kept"

' The queue of received PDOs.
drained = 0
Do While q.ResPDOCount(0, 1) > 0 And drained < 300
    q.ResponsePDO 0, 1, rd
    drained = drained + 1
Loop
Check q.ResPDOCount(0, 1), 0, "queue emptied"
Check q.ResponsePDO(0, 1, rd), 82, "ResponsePDO with nothing waiting"
Check rd, "", "RData empty"
Check sim.SetInput8(device, 2, &H43), 0, "digital inputs change"
drained = 0
Do While q.ResPDOCount(0, 1) = 0 And drained < 200
    sim.Pause 10
    drained = drained + 1
Loop
Check q.ResPDOCount(0, 1), 1, "the node sent TPDO 1 on the change"
Check q.ResponsePDO(0, 1, rd), 0, "ResponsePDO"
Check rd, "0018502" & "3C43", "the new inputs"
Check q.ResPDOCount(0, 1), 0, "queue empty again"

' Removing a PDO.
Check q.NMTChangeState(0, 1, 5, &H80), 0, "node 5 pre-operational"
Check q.RemovePDO(0, 1, 5, &H385), 0, "RemovePDO of TPDO 3"
Check q.RemotePDO(0, 1, &H385, rd), 78, "a removed PDO is not known"
Check q.RemovePDO(0, 1, 5, &H385), 78, "RemovePDO again"

Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster"
Check q.CloseBoard(0), 0, "CloseBoard"
WScript.Echo passed & " passed, " & failed & " failed"
