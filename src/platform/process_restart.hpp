#pragma once
// Starting the program anew after an update: the same arguments, the program
// file that the update replaced, no inherited descriptors.
#include <filesystem>
#include <string>
#include <vector>

namespace fw::shell {

// This process's command line (from /proc/self/cmdline).
std::vector<std::string> own_arguments();

// Replaces this process with `program` started with `arguments` (the first
// being its name). Answers only when that fails, with the reason.
std::string restart_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace fw::shell
