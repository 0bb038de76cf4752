// Both programs declare UTF-8 as their active code page, and long paths, in
// their manifests.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The manifest (resource 1 of type 24) of a program, as text.
std::string ManifestOf(const std::string& hostPath)
{
    // Under wine the host's root is drive Z:.
    std::string path = "Z:" + hostPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    const HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr)
        return {};
    std::string text;
    if (const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24))) {
        if (const HGLOBAL loaded = LoadResource(module, resource))
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return text;
}

TEST(WinManifest, ProgramsDeclareUtf8AsTheirCodePage)
{
    std::vector<std::string> programs{KAVRO_CLI_EXE};
#ifdef KAVRO_WIN32_EXE
    programs.push_back(KAVRO_WIN32_EXE);
#endif
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::string manifest = ManifestOf(program);
        EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos) << manifest;
        // Paths beyond MAX_PATH, where the system allows them.
        EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
    }
}

} // namespace
