// nphost's arguments as UTF-8 text, which is what a browser passes a plug-in.
#pragma once

#include <string>
#include <vector>

namespace zidav::nphost {

// The arguments after the program's name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace zidav::nphost
