// nphost's arguments natively: as the system passes them.
#include "tools/nphost/command_line.h"

namespace zidav::nphost {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace zidav::nphost
