// What the fuzz targets share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "template/machine.hpp"

// ".*" can be asked for gigabytes of output by a short template. That is what
// it is for, so it is not a finding; refuse such calls before they allocate.
class bounded_repeat : public transformer {
public:
    explicit bounded_repeat(std::unique_ptr<transformer> inner) : _inner(std::move(inner)) {}
    arg_t operator()(argslist args) const override {
        std::size_t total = 0;
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            const auto* count = std::get_if<std::string>(&args[i + 1]);
            if (!count) break;
            long long n = 0;
            try {
                n = std::stoll(*count, nullptr, 10);
            } catch (const std::exception&) {
                break;  // the builtin reports it
            }
            if (n > 0) total += stringize(args[i], "|").size() * static_cast<std::size_t>(std::min(n, 1LL << 32));
            if (total > (std::size_t{1} << 20)) throw std::runtime_error("fuzz: repeat output over 1 MiB");
        }
        return (*_inner)(std::move(args));
    }

private:
    std::unique_ptr<transformer> _inner;
};

// Swaps a machine's ".*" for the bounded one.
inline void bound_repeat(bytecode_machine& bm) {
    auto& slot = bm.transformers.at(".*");
    slot = std::make_unique<bounded_repeat>(std::move(slot));
}
