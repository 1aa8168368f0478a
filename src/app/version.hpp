// The program's version, as shown by the banner, --version, the extended help
// and the Debian package (CMake reads it from version.cpp).
#pragma once

extern const char* const vnum;
