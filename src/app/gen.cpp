// gen: loads the datafile and builds the template machine; word generation is
// not part of this version.
#include <filesystem>
#include <string>

#include <yaml-cpp/yaml.h>

#include "app/commands.hpp"
#include "base/mxlib.hpp"
#include "template/machine.hpp"

int run_gen(const options_t& o) {
    const std::string& file = o.file;
    const std::string name = mxlib::quoted(file, mxlib::quote_style::name);
    YAML::Node Data;
    // The YAML library leaks its buffer when reading a directory throws; such
    // a name never reaches it.
    std::error_code dir_ec;
    if (std::filesystem::is_directory(file, dir_ec))
        throw file_error("cannot read datafile " + name + ": Is a directory");
    try {
        Data = YAML::LoadFile(file);
    } catch (const YAML::BadFile&) {
        throw file_error("cannot open datafile " + name);
    } catch (const YAML::ParserException& e) {
        throw file_error("datafile " + name + " is not valid YAML: line " + std::to_string(e.mark.line + 1) +
                         ", column " + std::to_string(e.mark.column + 1) + ": " + e.msg);
    } catch (const std::exception& e) {
        // For instance a directory: it opens, but reading it fails.
        throw file_error("cannot read datafile " + name + ": " + e.what());
    }
    bytecode_machine BM;
    // Word generation is not part of this version: the per-word step is empty.
    for (int i = 0; i < o.num; ++i) {
    }
    return 0;
}
