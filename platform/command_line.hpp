#pragma once
#include <string>
#include <vector>

namespace platform {

/// The program's arguments after its own name, as GBK. An argument that has no GBK form
/// comes back empty, so it can be reported rather than taken for another name. Windows reads
/// the wide command line (argv there is in the ANSI code page and loses characters).
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace platform
