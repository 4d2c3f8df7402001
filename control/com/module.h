// The control module Quelvar.ocx as a whole: its instance handle, the count
// of live objects and server locks that DllCanUnloadNow answers from, and
// small helpers for its resources.
//
// Threads: every function may be called from any thread.
#pragma once

#include <windows.h>

#include <string>

namespace quelvar::com {

HINSTANCE module_instance();

// Full path of Quelvar.ocx.
std::wstring module_path();

// Every COM object of the module (controls, pages, enumerators, class
// factory references) counts itself here while it lives; LockServer adds
// locks. The module may be unloaded when both are zero.
void object_created();
void object_destroyed();
void lock_module(bool lock);
bool module_in_use();

// A string resource of the module ("" when missing).
std::wstring resource_string(UINT id);

// A copy of `text` in task memory, for out-parameters the caller frees
// with CoTaskMemFree. Null when out of memory.
wchar_t *task_string(const std::wstring &text);

} // namespace quelvar::com
