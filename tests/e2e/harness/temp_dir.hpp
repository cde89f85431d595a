#pragma once
// A private folder that lives as long as its owner.

#include <filesystem>
#include <string_view>

namespace brevix::e2e {

class TempDir {
public:
    // Creates a fresh folder under the system's temporary folder; throws when it cannot.
    explicit TempDir(std::string_view prefix = "brevix-e2e");
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Removes the folder with everything in it, unless BREVIX_E2E_KEEP_TEMP is set (to look
    // at the logs and screenshots of a failed run).
    ~TempDir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

}  // namespace brevix::e2e
