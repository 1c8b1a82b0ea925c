/*
 * Points XDG_CONFIG_HOME at the folder before constructing the model, a process-wide change that a
 * later call overwrites, while the data directory travels in the launch options.
 */
#include "app/BenchModel.h"

#include <cstdlib>

#include "shell/AppModel.h"

namespace kova::bench {

std::unique_ptr<AppModel> isolatedModel(const std::filesystem::path& folder) {
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    LaunchOptions options;
    options.dataDirectory = folder / "data";
    options.silent = true;
    AppModel::Services services;
    services.libraryInBackground = false;
    services.observeDevices = nullptr;
    return std::make_unique<AppModel>(options, std::move(services));
}

}  // namespace kova::bench
