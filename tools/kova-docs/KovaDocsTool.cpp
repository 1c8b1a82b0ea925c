// kova-docs: the documentation's maintenance tool.
//   kova-docs generate-reference [folder]   rewrites deck-api.md, mixer-api.md, effects-api.md and
//                                           api-reference.md from the compiler's own tables.

#include "script/tools/ReferenceGenerator.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

// Checks the arguments, settles on a folder and writes the generated chapters there one by one,
// stopping at the first failure. Exits with 2 for wrong usage, 1 for a missing folder or failed
// write, else 0.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command != "generate-reference" || argc > 3) {
        std::cerr << "usage: kova-docs generate-reference [folder]\n";
        return 2;
    }
    const std::filesystem::path folder = argc == 3 ? std::filesystem::path(argv[2]) : std::filesystem::path(KOVA_DOCS_FOLDER);
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a missing or unreadable path
    // ends here.
    if (!std::filesystem::is_directory(folder, error)) {
        std::cerr << "kova-docs: " << folder.string() << " is not a folder\n";
        return 1;
    }
    for (const auto& chapter : kova::ReferenceGenerator::generatedChapters()) {
        const auto path = folder / chapter.file;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << chapter.content;
        // Closing flushes the buffer, so the test below also catches late write errors, such as a
        // full disk.
        out.close();
        if (!out) {
            std::cerr << "kova-docs: could not write " << path.string() << "\n";
            return 1;
        }
        std::cout << "wrote " << path.string() << "\n";
    }
    return 0;
}
