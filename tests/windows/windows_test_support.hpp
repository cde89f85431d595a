#pragma once
// Small helpers of the Windows tests: a temporary folder, the fixture programs beside the test
// program, and reading a UTF-8 report.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/executable_path.hpp"

namespace brevix::test {

class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH + 1]{};
        ::GetTempPathW(MAX_PATH + 1, base);
        path_ = std::filesystem::path(base) /
                (L"brevix-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(counter()++));
        // Wine gives a new run the process ids of an earlier one, whose folder may be left
        // over (a file still in use when it ended): never inherit its contents.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path path_;
};

inline std::filesystem::path fixture_program(const wchar_t* name) {
    return platform::current_executable_path().value().parent_path() / name;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace brevix::test
