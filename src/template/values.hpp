#pragma once
#include "../transformers.hpp"
