// Collects what is written to std::cerr while it lives (the falldown array
// writes a dump on every insertion), untied from std::cout.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

class cerr_capture {
public:
    cerr_capture() : _old(std::cerr.rdbuf(_buf.rdbuf())), _tie(std::cerr.tie(nullptr)) {}
    ~cerr_capture() {
        std::cerr.rdbuf(_old);
        std::cerr.tie(_tie);
    }
    cerr_capture(const cerr_capture&) = delete;
    cerr_capture& operator=(const cerr_capture&) = delete;

    // Everything written since the last take.
    std::string take() {
        std::string s = _buf.str();
        _buf.str("");
        return s;
    }

private:
    std::ostringstream _buf;
    std::streambuf* _old;
    std::ostream* _tie;
};
