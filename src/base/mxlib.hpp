#pragma once
#include "../mxlib.hpp"
