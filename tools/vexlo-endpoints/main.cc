// vexlo-endpoints: runs the library's passes against a registry snapshot on
// the emulated machine and shows what they would change.

#include <iostream>

#include "process_io.h"
#include "tool.h"

int main(int argc, char** argv) {
  vexlo::tool::UseBinaryStandardStreams();
  return vexlo::tool::Run(vexlo::tool::CommandLineArguments(argc, argv), std::cin,
                          vexlo::tool::StandardOutput(), vexlo::tool::StandardError());
}
