#pragma once

// What differs between the platforms the tool runs on: how it gets its
// arguments and how its standard streams carry bytes.

#include <string>
#include <vector>

namespace vexlo::tool {

// The arguments after the program name, as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes standard input and output pass bytes unchanged (no CR/LF
// translation), so that snapshots read and written there are the same bytes
// as in a file.
void UseBinaryStandardStreams();

}  // namespace vexlo::tool
