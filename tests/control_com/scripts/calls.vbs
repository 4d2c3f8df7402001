' How VBScript calls the control: names in any case, numbers given as text
' or doubles, variables of every kind receiving outputs, values passed where
' outputs are declared, and the errors of wrong calls.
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

Dim q, sim, device, st, v, rd, items(2), code
Set q = CreateObject("Quelvar.QuelvarCtrl.1")
Set sim = CreateObject("QuelvarTest.SimulatedNetwork")
device = sim.AddDevice(sim.PortBus(0, 1), 5)

' Names without regard to case; numbers as text or doubles.
Check Abs(q.getversion - 1.2) < 0.00001, True, "getversion"
Check q.ACTIVEBOARD("0"), 0, "ACTIVEBOARD with text"
Check q.InitPort(0.0, 1.0), 0, "InitPort with doubles"
Check q.initmaster(0, 1, "00000000", "FFFFFFFF", 8, 500), 0, "initmaster"
Check q.AddNode(0, 1, 5), 0, "AddNode"

' Outputs reach every kind of variable, in the declared type.
st = "text"
Check q.NMTGetState(0, 1, 5, st), 0, "NMTGetState into a variable holding text"
Check st, &H7F, "state"
Check TypeName(st), "Integer", "now a short"
v = CLng(100000)
Check q.ReadSDOShort(0, 1, 5, &H6401, 1, v), 0, "ReadSDOShort into a variable holding a large long"
Check TypeName(v), "Integer", "now a short"
Check q.NMTGetState(0, 1, 5, items(1)), 0, "NMTGetState into an array element"
Check items(1), &H7F, "the element"
rd = 12345
Check q.SDOReadData(0, 1, 5, &H1000, 0, rd, v, 0), 0, "SDOReadData into a variable holding a number"
Check rd, "00585084300100091010F00", "the record text"
Check TypeName(rd), "String", "now a string"

' Failures leave variables as they were, type included.
v = CLng(5)
Check q.ReadDI(0, 1, 9, 1, v), 55, "ReadDI of an unknown node"
Check v, 5, "Value kept"
Check TypeName(v), "Long", "still a long"
rd = "keep"
Check q.SDOWriteData(0, 1, 9, &H2000, 0, 2, rd, "0102", 0), 55, "SDOWriteData to an unknown node"
Check rd, "keep", "RData kept"

' Values where outputs are declared: the call runs, nothing comes back.
Check q.NMTGetState(0, 1, 5, 0), 0, "NMTGetState with a constant"
st = 1
Check q.NMTGetState(0, 1, 5, (st)), 0, "NMTGetState with an expression"
Check st, 1, "an expression is passed by value"

' Wrong calls raise the standard errors.
On Error Resume Next
code = q.ActiveBoard()
Check Err.Number, 450, "too few arguments"
Err.Clear
code = q.ActiveBoard(0, 1)
Check Err.Number, 450, "too many arguments"
Err.Clear
code = q.ActiveBoard("board")
Check Err.Number, 13, "text that is no number"
Err.Clear
code = q.ActiveBoard(70000)
Check Err.Number, 6, "a number too large for a short"
Err.Clear
code = q.NoSuchMethod(1)
Check Err.Number, 438, "no such method"
Err.Clear
q.AboutBox 1
Check Err.Number, 450, "AboutBox takes no argument"
Err.Clear
On Error GoTo 0

Check q.ShutdownMaster(0, 1), 0, "ShutdownMaster"
Check q.CloseBoard(0), 0, "CloseBoard"
WScript.Echo passed & " passed, " & failed & " failed"
