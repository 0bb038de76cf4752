#pragma once
// A scratch folder for one test: made unique under the system's temporary
// folder, removed with everything in it when the object goes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace kavro::testing_support {

class TScratchDir {
public:
    explicit TScratchDir(const std::string& prefix)
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = prefix + "-" + std::to_string(std::random_device{}());
        if (test != nullptr)
            name += std::string("-") + test->name();
        for (char& c : name)
            if (c == '/')
                c = '_'; // parameterised test names
        FDir = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
    }
    ~TScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FDir, ignored);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    const std::filesystem::path& Dir() const { return FDir; }
    std::string Path(const std::string& name) const { return (FDir / name).string(); }

    // Writes a file (and the folders on its way) and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::filesystem::path path = FDir / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }

    std::vector<std::uint8_t> Read(const std::string& name) const
    {
        std::ifstream file(FDir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path FDir;
};

} // namespace kavro::testing_support
