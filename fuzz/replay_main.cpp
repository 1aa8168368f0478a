// Replays saved inputs through a fuzz target without libFuzzer, so a corpus
// (or one crashing input) runs as an ordinary test in any build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

// Defined by the fuzz target this file is linked with; each replayed input is passed to it once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replay_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << p << "\n";
        return 1;
    }
    std::vector<char> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The return value is ignored: a bad input shows as a crash, abort or failed assertion, so
    // only files that cannot be opened count as failures.
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
    return 0;
}

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::size_t count = 0;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            std::vector<fs::path> files;
            for (auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
            // Directory iteration order is unspecified; sorting makes a corpus replay in the same
            // order on every run.
            std::sort(files.begin(), files.end());
            for (auto& f : files) { failures += replay_file(f); ++count; }
        } else {
            failures += replay_file(p);
            ++count;
        }
    }
    std::cout << "replayed " << count << " inputs\n";
    // No arguments, or only empty directories, fail instead of passing with nothing tested.
    if (count == 0) {
        std::cerr << "no inputs found\n";
        return 1;
    }
    return failures ? 1 : 0;
}
