"""Finding and loading the master library and the board driver with ctypes.

Search order for the master library: the file or folder named by the
TARNVIK_LIBRARY environment variable; the package's own folder (a library
installed together with the package); the system's library search. A
missing library is one LibraryNotFoundError naming every place tried.
"""

import ctypes
import os
import struct
import sys
import threading
from ctypes import c_float, c_uint8, c_uint16, c_uint32, c_void_p

from .errors import LibraryNotFoundError, UnsupportedError

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
ENVIRONMENT_VARIABLE = "TARNVIK_LIBRARY"

_u8, _u16, _u32, _ptr = c_uint8, c_uint16, c_uint32, c_void_p

# Every export of tarnvik.h: name -> (result type, argument types).
EXPORTS = {
    "DOV_GetVersion": (c_float, ()),
    "DOV_ActiveBoard": (_u16, (_u8,)),
    "DOV_InitPort": (_u16, (_u8, _u8, _ptr)),
    "DOV_CloseBoard": (_u16, (_u8,)),
    "DOV_InitMaster": (_u16, (_ptr, _ptr, _u16)),
    "DOV_ShutdownMaster": (_u16, (_ptr,)),
    "DOV_SendSYNC": (_u16, (_ptr, _u32, _u32)),
    "DOV_AddNode": (_u16, (_ptr, _u8)),
    "DOV_RemoveNode": (_u16, (_ptr, _u8)),
    "DOV_SDOReadData": (_u16, (_ptr, _u8, _u16, _u8, _ptr, _ptr, _u8)),
    "DOV_SDOReadSegment": (_u16, (_ptr, _u8, _ptr)),
    "DOV_SDOWriteData": (_u16, (_ptr, _u8, _u16, _u8, _u32, _ptr, _ptr, _u8)),
    "DOV_SDOWriteSegment": (_u16, (_ptr, _u8, _ptr, _ptr)),
    "DOV_SDOAbortTransmission": (_u16, (_ptr, _u8)),
    "DOV_SDOReadBlock": (_u16, (_ptr, _u8, _ptr)),
    "DOV_SDOWriteBlock": (_u16, (_ptr, _u8, _ptr, _ptr)),
    "DOV_WriteDO": (_u16, (_ptr, _u8, _u8, _u8)),
    "DOV_WriteAO": (_u16, (_ptr, _u8, _u8, _u16)),
    "DOV_ReadDI": (_u16, (_ptr, _u8, _u8, _ptr)),
    "DOV_ReadAI": (_u16, (_ptr, _u8, _u8, _ptr)),
    "DOV_NMTGetState": (_u16, (_ptr, _u8, _ptr)),
    "DOV_NMTGuarding": (_u16, (_ptr, _u8, _u16, _u8, _u32)),
    "DOV_ReadEMCY": (_u16, (_ptr, _ptr)),
    "DOV_NMTChangeState": (_u16, (_ptr, _u8, _u8)),
    "DOV_InstallPDO": (_u16, (_ptr, _u8, _u8, _u32, _u8, _u16, _u16, _u8)),
    "DOV_MappingPDO": (_u16, (_ptr, _u8, _u8, _u32, _u8, _ptr)),
    "DOV_RemovePDO": (_u16, (_ptr, _u8, _u32)),
    "DOV_WritePDO": (_u16, (_ptr, _u32, _ptr, _u8, _u8)),
    "DOV_RemotePDO": (_u16, (_ptr, _u32, _ptr)),
    "DOV_ResponsePDO": (_u16, (_ptr, _ptr)),
    "DOV_ResPDOCount": (_u16, (_ptr,)),
}

# Exports that newer libraries have; calls that need them raise
# UnsupportedError on a library without them.
OPTIONAL_EXPORTS = {
    "DOV_NMTHeartbeat": (_u16, (_ptr, _u8, _u16, _u16)),
    "DOV_SendFrame": (_u16, (_ptr, _ptr)),
    "DOV_ListenFrames": (_u16, (_ptr, _u8)),
    "DOV_ReceiveFrame": (_u16, (_ptr, _ptr, _u32, _ptr)),
    "DOV_ScanNodes": (_u16, (_ptr, _ptr, _u8, _u16, _ptr)),
    # Layer setting services (CiA 305)
    "DOV_LSSSetTimeouts": (_u16, (_ptr, _u16, _u16)),
    "DOV_LSSSwitchGlobal": (_u16, (_ptr, _u8)),
    "DOV_LSSSwitchSelective": (_u16, (_ptr, _u32, _u32, _u32, _u32)),
    "DOV_LSSConfigureNodeID": (_u16, (_ptr, _u8, _ptr, _ptr)),
    "DOV_LSSConfigureBitTiming": (_u16, (_ptr, _u8, _u8, _ptr, _ptr)),
    "DOV_LSSActivateBitTiming": (_u16, (_ptr, _u16)),
    "DOV_LSSStoreConfiguration": (_u16, (_ptr, _ptr, _ptr)),
    "DOV_LSSInquire": (_u16, (_ptr, _u8, _ptr)),
    "DOV_LSSIdentifyRemoteSlave": (_u16, (_ptr, _u32, _u32, _u32, _u32, _u32, _u32)),
    "DOV_LSSIdentifyNonConfigured": (_u16, (_ptr,)),
    "DOV_LSSFastscan": (_u16, (_ptr, _ptr, _u8, _ptr)),
    # Network boot
    "DOV_BootStart": (_u16, (_ptr, ctypes.c_char_p, _u32)),
    "DOV_BootStop": (_u16, (_ptr,)),
    "DOV_BootNodeState": (_u16, (_ptr, _u8, _ptr, _ptr, _u16)),
    "DOV_BootReadEvent": (_u16, (_ptr, _u32, _ptr)),
}


class Platform:
    """What the loader decides by: the operating system and the pointer size."""

    def __init__(self, os_name=None, pointer_bytes=None):
        self.os_name = os_name if os_name is not None else os.name
        self.pointer_bytes = pointer_bytes if pointer_bytes is not None else struct.calcsize("P")

    @property
    def windows(self):
        return self.os_name == "nt"


class LoaderPlan:
    """File names and ctypes loaders for one platform.

    On Windows the exports use __stdcall on 32 bits (WinDLL; on 64 bits
    there is one convention and WinDLL is the same as CDLL); the
    simulation's ZSim_* functions are plain C (cdecl) everywhere (CDLL). On
    Windows the driver beside the master library is loaded first: the master
    binds "Zandrel.dll" by plain name, which the system does not look for in
    the master library's folder, but a module already loaded under that name
    is used.
    """

    def __init__(self, platform):
        if platform.windows:
            self.master_file = "Tarnvik.dll"
            self.driver_file = "Zandrel.dll"
            self.master_loader = "WinDLL"
            self.preload_driver = True
        else:
            self.master_file = "libTarnvik.so"
            self.driver_file = "libZandrel.so"
            self.master_loader = "CDLL"
            self.preload_driver = False
        self.driver_loader = "CDLL"
        self.system_search = ("the system's DLL search" if platform.windows else
                              "the system's library search (LD_LIBRARY_PATH, ld.so cache, /lib, /usr/lib)")


def _loader(name):
    loader = getattr(ctypes, name, None)
    if loader is None:
        raise LibraryNotFoundError("ctypes has no %s on this system" % name)
    return loader


def candidates(plan, environ=None, package_dir=PACKAGE_DIR):
    """Where to look, in order: (description, path or plain name)."""
    environ = os.environ if environ is None else environ
    places = []
    configured = environ.get(ENVIRONMENT_VARIABLE)
    if configured:
        path = configured
        if os.path.isdir(path):
            path = os.path.join(path, plan.master_file)
        places.append(("%s=%s" % (ENVIRONMENT_VARIABLE, configured), path))
        # An explicit choice is the only one tried: a typing mistake must not
        # quietly load another library.
        return places
    places.append(("beside the package", os.path.join(package_dir, plan.master_file)))
    places.append((plan.system_search, plan.master_file))
    return places


class Library:
    """The loaded master library: its exports as callables with exact types."""

    def __init__(self, handle, path, plan, driver_handle=None):
        self.path = path
        self.plan = plan
        self._handle = handle
        self._driver_handle = driver_handle
        self._functions = {}
        self._driver_cdll = None
        self._driver_cdll_path = None
        self._driver_lock = threading.Lock()
        self.missing = []
        for name, (result, arguments) in EXPORTS.items():
            function = self._bind(name, result, arguments)
            if function is None:
                self.missing.append(name)
        if self.missing:
            raise LibraryNotFoundError(
                "%s is not a complete Tarnvik library: %s missing" % (path, ", ".join(self.missing)), [path])
        for name, (result, arguments) in OPTIONAL_EXPORTS.items():
            self._bind(name, result, arguments)

    def _bind(self, name, result, arguments):
        try:
            function = getattr(self._handle, name)
        except AttributeError:
            return None
        function.restype = result
        function.argtypes = list(arguments)
        self._functions[name] = function
        return function

    def has(self, name):
        return name in self._functions

    def function(self, name):
        function = self._functions.get(name)
        if function is None:
            raise UnsupportedError(name, self.path)
        return function

    def version(self):
        """DOV_GetVersion, e.g. 1.2."""
        return round(float(self.function("DOV_GetVersion")()), 4)

    def driver_handle(self):
        """The board driver this library binds, loaded with ctypes (once):
        for its port map and the simulation's control (plain C functions)."""
        with self._driver_lock:
            if self._driver_cdll is None:
                path = self.driver_path()
                try:
                    self._driver_cdll = _loader(self.plan.driver_loader)(path)
                except OSError as error:
                    raise LibraryNotFoundError("the board driver %s could not be loaded: %s" % (path, error), [path])
                self._driver_cdll_path = path
            return self._driver_cdll, self._driver_cdll_path

    def driver_path(self):
        """Where the board driver is taken from for the simulation control:
        beside the master library when it is there, else by plain name."""
        folder = os.path.dirname(self.path)
        if folder:
            beside = os.path.join(folder, self.plan.driver_file)
            if os.path.exists(beside):
                return beside
        return self.plan.driver_file

    def __repr__(self):
        return "<tarnvik.Library %s>" % self.path


def open_library(path=None, platform=None, environ=None, package_dir=PACKAGE_DIR):
    """Loads the master library: from `path` when given, else by the search
    order. Raises LibraryNotFoundError naming every place tried."""
    plan = LoaderPlan(platform or Platform())
    places = [("as given", path)] if path else candidates(plan, environ, package_dir)
    tried = []
    for description, location in places:
        explicit = os.path.dirname(location) != ""
        if explicit and not os.path.exists(location):
            tried.append("%s (%s): no such file" % (description, location))
            continue
        try:
            driver = None
            if plan.preload_driver and explicit:
                beside = os.path.join(os.path.dirname(location), plan.driver_file)
                if os.path.exists(beside):
                    driver = _loader(plan.driver_loader)(beside)
            handle = _loader(plan.master_loader)(location)
        except OSError as error:
            tried.append("%s (%s): %s" % (description, location, error))
            continue
        path = os.path.abspath(location) if explicit else _loaded_path(handle, location)
        return Library(handle, path, plan, driver)
    raise LibraryNotFoundError(
        "the Tarnvik master library (%s) was not found; looked: %s" % (plan.master_file, "; ".join(tried)), tried)


def _loaded_path(handle, fallback):
    """The file a library found by the system's search was loaded from."""
    address = getattr(handle, "_handle", None)
    if address is not None and sys.platform.startswith("linux"):
        try:
            libdl = ctypes.CDLL(None)
            dlinfo = libdl.dlinfo
        except (OSError, AttributeError):
            return fallback
        # dlinfo(handle, RTLD_DI_LINKMAP, &map): struct link_map { addr; char *name; ... }
        class LinkMap(ctypes.Structure):
            _fields_ = [("l_addr", c_void_p), ("l_name", ctypes.c_char_p)]

        pointer = ctypes.POINTER(LinkMap)()
        dlinfo.argtypes = [c_void_p, ctypes.c_int, c_void_p]
        if dlinfo(address, 2, ctypes.byref(pointer)) == 0 and pointer and pointer.contents.l_name:
            return os.fsdecode(pointer.contents.l_name)
    return fallback


_default = None
_default_lock = threading.Lock()


def default_library():
    """The library every Master uses unless given another one; loaded once."""
    global _default
    with _default_lock:
        if _default is None:
            _default = open_library()
        return _default
