// Loads a grammar from a string and prints five words of it.
#include <iostream>

#include "grammar/engine.hpp"

int main() {
    const std::string yaml = "Word: [\"{Syllable}{Syllable}\", \"{Syllable}\"]\n"
                             "Syllable: [ka, ri, {val: mo, freq: 2}]\n";
    grammar::outcome_t loaded;
    const auto df = grammar::datafile::load("inline.yml", yaml, loaded);
    if (!df) {
        std::cerr << loaded.messages;
        return loaded.status;
    }
    grammar::string_sink words;
    const grammar::outcome_t run = df->gen("Word", 5, "42", {}, {}, {}, words);
    std::cout << words.text;
    std::cerr << run.messages;
    return run.status;
}
