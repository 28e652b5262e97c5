// Where tovin finds what it was installed with, relative to its own file.
#pragma once

#include <filesystem>

namespace tovincli {

// The folder holding the running program's file (symbolic links resolved).
std::filesystem::path ProgramDirectory();

// The module installed beside the program: ../lib/tovin/Tovin.so from bin/.
std::filesystem::path DefaultModulePath();

// The sample photos installed with the program.
std::filesystem::path DefaultPhotosDirectory();

}  // namespace tovincli
