// Writes every preset script into the folder given as the only argument, one file per preset,
// so the fuzzer starts from the scripts users actually run.
#include "script/tools/ScriptPresets.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    int index = 0;
    for (const kova::ScriptPreset& preset : kova::PresetLibrary::all()) {
        char name[32];
        std::snprintf(name, sizeof name, "preset-%02d.kovadj", index++);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out << preset.source;
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
