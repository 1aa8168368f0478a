#pragma once

// The program's version, as shown by the banner, --version and the extended help.
extern const char* const vnum;
