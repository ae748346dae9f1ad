// Writes the snapshots that tests/hostile feeds to vexlo-endpoints:
//
//   hostile_inputs malformed DIR   one file per malformed case, and
//                                  DIR/cases.txt: name|file|line|reason
//   hostile_inputs large DIR       DIR/large.reg: 10,000 endpoints and a key
//                                  tree 200 levels deep, and DIR/large.txt
//                                  with the counts the passes must report
//
// The reason is a fragment of the message the reader gives; the driver
// (hostile_test.cmake) runs the tool on each file and checks it.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";

struct Case {
  std::string name;
  std::string bytes;
  int line;  // where the reader must place the error
  std::string reason;
};

std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string Bom() { return std::string("\xFF\xFE", 2); }

std::vector<Case> MalformedCases() {
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hostile]\r\n";  // line 3
  const std::string good = std::string(kHeader) + key + "\"Preset\"=\"Music\"\r\n";
  std::vector<Case> cases;

  // A UTF-16 export cut short in the middle of a string.
  std::string cut = Bom() + Utf16Le(good);
  cut.resize(cut.size() - Utf16Le("sic\"\r\n").size());
  cases.push_back({"truncated_utf16", cut, 4, "unterminated string"});

  cases.push_back({"odd_byte_count", Bom() + Utf16Le(good) + "\n", 5, "odd number of bytes"});
  cases.push_back(
      {"bad_hex", std::string(kHeader) + key + "\"a\"=hex:01,zz,03\r\n", 4, "bad hex byte"});
  cases.push_back({"unterminated_string",
                   std::string(kHeader) + key + "\"a\"=\"abc\r\n\"b\"=\"\"\r\n", 4,
                   "unterminated string"});
  cases.push_back({"unknown_value_type",
                   std::string(kHeader) + key + "\"a\"=qword:0000000000000001\r\n", 4,
                   "unknown value type"});
  cases.push_back({"key_outside_root",
                   std::string(kHeader) + key + "\r\n[HKEY_NOWHERE\\SOFTWARE\\Hostile]\r\n", 5,
                   "key outside any root"});

  // One line of 10 MB: a hex list whose last byte is bad.
  std::string huge = std::string(kHeader) + key + "\"big\"=hex:";
  const std::size_t target = huge.size() + 10 * 1024 * 1024;
  while (huge.size() < target) huge += "00,";
  huge += "0g\r\n";
  cases.push_back({"ten_megabyte_line", huge, 4, "bad hex byte '0g'"});

  cases.push_back({"nul_character",
                   std::string(kHeader) + key + "\"a\"=\"x" + std::string(1, '\0') + "y\"\r\n", 4,
                   "NUL character"});
  cases.push_back({"nul_character_utf16",
                   Bom() + Utf16Le(std::string(kHeader) + key + "\"a\"=\"x") +
                       std::string(2, '\0') + Utf16Le("y\"\r\n"),
                   4, "NUL character"});
  cases.push_back({"continuation_at_end_of_file",
                   std::string(kHeader) + key + "\"a\"=hex:01,02,\\\r\n  03,\\", 5,
                   "line continuation at end of file"});
  return cases;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::cerr << "hostile_inputs: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

std::string Hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// 10,000 endpoints in every state: the even ones carry the product as their
// post-mix effect, every fifth has the include flag; 100 endpoint keys of
// gone endpoints below the product root, the first holding a tree 200
// levels deep, and another such tree elsewhere in the machine.
bool WriteLarge(const std::string& dir) {
  constexpr int kEndpoints = 10000;
  constexpr int kGone = 100;
  constexpr int kDepth = 200;
  const std::string render =
      "[HKEY_LOCAL_"
      "MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";
  const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO";
  static const unsigned kStates[] = {1, 2, 4, 8};

  std::string text = kHeader;
  int listed = 0;
  for (int i = 0; i < kEndpoints; ++i) {
    const std::string id = "{" + Hex(static_cast<unsigned>(i), 8) + "-0000-4000-8000-00000000" +
                           Hex(static_cast<unsigned>(i), 4) + "}";
    text += render + id + "]\r\n\"DeviceState\"=dword:" + Hex(kStates[i % 4], 8) + "\r\n\r\n";
    const bool product = i % 2 == 0;
    const bool include = i % 5 == 0;
    if (product) {
      text += render + id +
              "\\FxProperties]\r\n\"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2\"="
              "\"{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}\"\r\n"
              "\"{B81D4C6E-7F20-4A93-8D5C-1E6F0A2B9C37},5\"=dword:00000003\r\n\r\n";
    }
    text += render + id +
            "\\Properties]\r\n\"{a45c254e-df1c-4efd-8020-67d146a850e0},2\"=\"Output " +
            std::to_string(i) + "\"\r\n";
    if (include) text += "\"{E4A7C2B9-1D58-4F63-A0B2-7C9E3D5F8146},0\"=dword:00000001\r\n";
    text += "\r\n";
    if (product || include) ++listed;
  }
  text += root + "]\r\n\"Enabled\"=dword:00000001\r\n\"Preset\"=\"Music\"\r\n\r\n";
  text += root + "\\Ambrel]\r\n\"Level\"=dword:00000032\r\n\r\n";
  std::string deep;
  for (int level = 1; level <= kDepth; ++level) {
    deep += "\\L" + std::to_string(level);
    text += root + "\\{FFFFFFFF-0000-4000-8000-000000000000}" + deep + "]\r\n";
  }
  text += "\"Bottom\"=dword:000000c8\r\n\r\n";
  for (int g = 1; g < kGone; ++g) {
    text += root + "\\{FFFFFFFF-0000-4000-8000-00000000" + Hex(static_cast<unsigned>(g), 4) +
            "}]\r\n\"VexloEndpointIsInitialized\"=dword:01040101\r\n\r\n";
  }
  deep.clear();
  for (int level = 1; level <= kDepth; ++level) {
    deep += "\\D" + std::to_string(level);
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep" + deep + "]\r\n";
  }
  text += "\"Bottom\"=\"deep\"\r\n";

  const std::string counts =
      "endpoints=" + std::to_string(kEndpoints) + "\nlisted=" + std::to_string(listed) +
      "\ngone=" + std::to_string(kGone) + "\ndepth=" + std::to_string(kDepth) + "\n";
  return WriteFile(dir + "/large.reg", text) && WriteFile(dir + "/large.txt", counts);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: hostile_inputs malformed|large DIR\n";
    return 2;
  }
  const std::string what = argv[1];
  const std::string dir = argv[2];
  if (what == "large") return WriteLarge(dir) ? 0 : 1;
  if (what != "malformed") {
    std::cerr << "hostile_inputs: unknown set " << what << "\n";
    return 2;
  }
  std::string manifest;
  for (const Case& c : MalformedCases()) {
    const std::string file = c.name + ".reg";
    if (!WriteFile(dir + "/" + file, c.bytes)) return 1;
    manifest += c.name + "|" + file + "|" + std::to_string(c.line) + "|" + c.reason + "\n";
  }
  return WriteFile(dir + "/cases.txt", manifest) ? 0 : 1;
}
