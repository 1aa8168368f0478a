/*
 * Defines the program's version string declared in version.hpp.
 */
#include "app/version.hpp"

const char* const vnum = "0.0.02n9";
