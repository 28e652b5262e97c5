// Where tovin finds what it was installed with, relative to its own file.
#pragma once

#include <filesystem>
#include <string>

namespace tovincli {

// The folder holding the running program's file (symbolic links resolved).
std::filesystem::path ProgramDirectory();

// The module installed beside the program: ../lib/tovin/Tovin.so from bin/.
std::filesystem::path DefaultModulePath();

// The module a --module option names, or the installed one when it names none.
std::filesystem::path ModulePath(const std::string& option);

// The sample photos installed with the program.
std::filesystem::path DefaultPhotosDirectory();

}  // namespace tovincli
