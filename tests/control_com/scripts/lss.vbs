' The layer setting services through the control, on the simulated network
' of this process: a device without a node id found by Fastscan with its
' whole address given, numbered, stored and started with its new id; a
' configured one picked by switch state selective; a refusal's error code
' in its by-reference argument. Every step here is answered, none waits for
' silence.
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

Dim q, sim, bus, fresh, configured, vendor, product, revision, serial, value, ec, se
Set q = CreateObject("Quelvar.QuelvarCtrl.1")
Set sim = CreateObject("QuelvarTest.SimulatedNetwork")
bus = sim.PortBus(0, 1)
fresh = sim.AddDevice(bus, 255)
configured = sim.AddDevice(bus, 5)
Check fresh <> 0 And configured <> 0, True, "a device without a node id and node 5"
Check sim.DeviceNodeId(fresh), 255, "no node id yet"

Check q.ActiveBoard(0), 0, "ActiveBoard"
Check q.InitPort(0, 1), 0, "InitPort"
Check q.InitMaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "InitMaster at 1 Mbit/s"
Check q.LSSSetTimeouts(0, 1, 0, 0), 0, "LSSSetTimeouts: the defaults"

vendor = CLng(&H5A44)
product = CLng(&H191)
revision = CLng(&H10000)
serial = CLng(&H100FF)
Check q.LSSFastscan(0, 1, 15, vendor, product, revision, serial), 0, "LSSFastscan with the whole address known"
Check serial, CLng(&H100FF), "the serial found"
value = CLng(0)
Check q.LSSInquire(0, 1, 4, value), 0, "LSSInquire node id"
Check value, 255, "the node id it has"
ec = 7
se = 7
Check q.LSSConfigureBitTiming(0, 1, 0, 5, ec, se), 140, "LSSConfigureBitTiming of the reserved index"
Check ec, 1, "its error code"
Check q.LSSConfigureNodeID(0, 1, 7, ec, se), 0, "LSSConfigureNodeID 7"
Check ec, 0, "no error"
Check q.LSSStoreConfiguration(0, 1, ec, se), 0, "LSSStoreConfiguration"
Check q.LSSSwitchGlobal(0, 1, 0), 0, "LSSSwitchGlobal waiting"
Check sim.DeviceNodeId(fresh), 7, "the device took node id 7"
Check q.AddNode(0, 1, 7), 0, "AddNode finds node 7"

Check q.LSSSwitchSelective(0, 1, CLng(&H5A44), CLng(&H191), CLng(&H10000), CLng(&H10005)), 0, "LSSSwitchSelective of node 5"
Check q.LSSInquire(0, 1, 4, value), 0, "LSSInquire node id"
Check value, 5, "node 5 answers"
Check q.LSSSwitchGlobal(0, 1, 0), 0, "LSSSwitchGlobal waiting"
Check q.LSSIdentifyRemoteSlave(0, 1, CLng(&H5A44), CLng(&H191), 0, CLng(&H7FFFFFFF), 0, CLng(&H7FFFFFFF)), 0, "LSSIdentifyRemoteSlave"

Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster"
Check q.CloseBoard(0), 0, "CloseBoard"
WScript.Echo passed & " passed, " & failed & " failed"
