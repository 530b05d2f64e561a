// The one rule for file names that come from outside (package files, parameters, archive items):
// a name must stay a plain file directly in the folder it is appended to, and must not name a
// device that Windows opens in every folder.
#pragma once

#include <string>

namespace FileNameRules {

// True when a path component names a device: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and
// LPT followed by a superscript one, two or three (bytes 0xB9, 0xB2, 0xB3), CONIN$, CONOUT$ and
// CLOCK$, in any letter case, with or without an extension. The base name is the text before the
// first dot with trailing blanks ignored, so "nul.txt", "NUL .ini" and "com1 " name devices too.
bool IsReservedDeviceName(const std::string& component);

// True for one component of a path that may be created as a file or a folder: not empty, no
// character below 0x20, none of < > : " | ? * (so no drive and no stream), no folder separator,
// no trailing dot or blank (so neither "." nor ".."), and not a device name
// (IsReservedDeviceName). The rule for archive items' stored names, part by part.
bool IsPlainComponent(const std::string& component);

// Why a component is not plain, as a phrase that follows the component ("names a device",
// "ends in a dot or a blank", "climbs out of its folder" for "..", ...); null for a plain one.
const char* ComponentFault(const std::string& component);

// True for a plain file name: a plain component (IsPlainComponent) with no ".." anywhere.
bool IsPlainFileName(const std::string& name);

// True for a name that Windows loads or runs as code when it lies beside a program, in any
// letter case: a name ending in .exe, .dll, .sys, .ocx, .cpl, .scr, .com or .manifest, or one
// with any part (between "\" or "/") ending in .local, the redirection of a program's DLLs.
bool IsProgramFileName(const std::string& name);

} // namespace FileNameRules
