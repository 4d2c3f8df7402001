// A folder of the test program's own under the system's temporary folder,
// removed with everything in it when the object goes. Test programs of
// several builds run at the same time on one machine (the flavours side by
// side, other checkouts): a fixed file name in the shared temporary folder
// would be written and removed under another program's feet.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace tarnvik::test {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = base / ("tarnvik-test-" + std::to_string(random()) + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) path_ = candidate;  // false: taken, or no folder
        }
        if (path_.empty()) ADD_FAILURE() << "no folder of its own under " << base;
    }
    ~ScratchDir() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // A file name in the folder.
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace tarnvik::test
