// The example arrays of the start-up self-test, as several tests check them:
// the slot lines of the consistency dump after the last insertion of each
// (without the "--------" line that opens every dump).
#pragma once

#include <string>

// NV_Shadow_V: set 1 (F, 0), 4 (T, 2), 2 (F, 1), 6 (F, 3), 9 (T, 4), 12 (T, 5).
inline const std::string nv_example_dump =
    "0 b: -0 n: 1 v: 0 | X\n"
    "1 b: -1 n: 0 v: 0 | [0,F,1]\n"
    "2 b: -1 n: 0 v: 0 | [1,F,2]\n"
    "3 b: -1 n: 1 v: 0 | X\n"
    "4 b: -2 n: 0 v: 0 | [2,T,2]\n"
    "5 b: -1 n: 1 v: 1 | b -1\n"
    "6 b: -2 n: 0 v: 1 | [3,F,3]\n"
    "7 b: -1 n: 2 v: 0 | X\n"
    "8 b: -2 n: 1 v: 0 | X\n"
    "9 b: -3 n: 0 v: 0 | [4,T,3]\n"
    "10 b: -1 n: 2 v: 1 | b -1\n"
    "11 b: -2 n: 1 v: 1 | b -2\n"
    "12 b: -3 n: 0 v: 1 | [5,T,4611686018427387903]\n"
    "13 b: -1 n: 4611686018427387902 v: 1 | b -1\n";

// Default: the same insertions with 10 (F, 6) set before 9.
inline const std::string def_example_dump =
    "0 b: -0 n: 1 v: 0 | X\n"
    "1 b: -1 n: 0 v: 0 | [0,F,1]\n"
    "2 b: -2 n: 0 v: 0 | [1,F,2]\n"
    "3 b: -3 n: 1 v: 0 | X\n"
    "4 b: -4 n: 0 v: 0 | [2,T,2]\n"
    "5 b: -1 n: 1 v: 1 | b -1\n"
    "6 b: -2 n: 0 v: 1 | [3,F,3]\n"
    "7 b: -3 n: 2 v: 1 | b -3\n"
    "8 b: -4 n: 1 v: 1 | b -4\n"
    "9 b: -5 n: 0 v: 1 | [4,T,1]\n"
    "10 b: -1 n: 0 v: 1 | [6,F,2]\n"
    "11 b: -2 n: 1 v: 1 | b -2\n"
    "12 b: -3 n: 0 v: 1 | [5,T,4611686018427387903]\n"
    "13 b: -1 n: 4611686018427387902 v: 1 | b -1\n";
