#pragma once
#include "../tstrings.hpp"
