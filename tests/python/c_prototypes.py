"""The function prototypes of a public C header, read well enough to check
the package's ctypes bindings against them: name -> (result, [arguments]),
each type as ctypes would pass it."""

import ctypes
import re

_SCALARS = {
    "void": None, "float": ctypes.c_float,
    "uint8_t": ctypes.c_uint8, "uint16_t": ctypes.c_uint16, "uint32_t": ctypes.c_uint32,
    "uint64_t": ctypes.c_uint64, "int16_t": ctypes.c_int16, "intptr_t": ctypes.c_ssize_t,
}
# Pointers may be bound as void pointers, or as char pointers for text.
POINTER = "pointer"


def _type(declaration):
    if "*" in declaration:
        return POINTER
    words = [word for word in declaration.split() if word != "const"]
    # The last word is the parameter's name, unless the type stands alone.
    name = words[0] if len(words) == 1 else " ".join(words[:-1])
    return _SCALARS[name]


def prototypes(text, export_macro, name_pattern):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.DOTALL)
    found = {}
    pattern = r"%s\s+([\w\s\*]+?)\s*(?:\bDOV_CALL\s+)?\b(%s)\s*\(([^)]*)\)\s*;" % (export_macro, name_pattern)
    for result, name, parameters in re.findall(pattern, text):
        parameters = parameters.strip()
        arguments = [] if parameters in ("", "void") else [_type(p) for p in parameters.split(",")]
        found[name] = (_type(result + " x") if "*" not in result else POINTER, arguments)
    return found


def matches(declared, bound):
    """Whether a ctypes type bound for an argument or result fits the header's."""
    if declared == POINTER:
        return bound in (ctypes.c_void_p, ctypes.c_char_p)
    return bound is declared


def mismatches(declared, bindings):
    """Names whose bound (result, arguments) differ from the header's."""
    wrong = []
    for name, (result, arguments) in sorted(bindings.items()):
        want_result, want_arguments = declared[name]
        if not matches(want_result, result) or len(arguments) != len(want_arguments) or not all(
                matches(want, have) for want, have in zip(want_arguments, arguments)):
            wrong.append(name)
    return wrong
