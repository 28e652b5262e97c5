// A module, or a folder prepared for it, that cannot be used.
#pragma once

#include <stdexcept>

namespace tovincli {

// The message is for the user.
struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace tovincli
