// Seeds for hive_machine_fuzzer, made when the fuzzing runs rather than kept:
// each .reg file given becomes a hive of the same name in OUTDIR (see
// tests/hive/hive_builder.h; needs hivexregedit).
//
//   make_hive_seeds OUTDIR FILE.reg...

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "hive/hive_builder.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR FILE.reg...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    name = std::string(argv[1]) + "/" + name.substr(0, name.rfind('.')) + ".hiv";
    std::string error;
    if (!vexlo::test::BuildHive(text, name, &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
      return 1;
    }
  }
  return 0;
}
