/*
 * Finds the signature databases in one folder and copies them into a fresh folder under the names
 * the library reads. List turns directory entries into records, and Stage takes those records and
 * names each copy by its stageName. An .avc file wins over a library-named file with the same
 * stage name. RemoveStage deletes a staged folder, and Stage also calls it when a copy fails.
 */
#include "DatabaseFolder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <system_error>

#include "EngineCodes.h"

namespace scanengine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKinds[] = {"ndb", "hdb", "hsb", "ldb", "cdb", "mdb", "msb",  "ndu", "ldu", "idb", "fp",
                                  "sfp", "ign", "ign2", "ftm", "pdb", "gdb", "wdb", "cfg", "cvd", "cld", "cud",
                                  "yar", "yara", "crb", "info", "imp", "mdu", "hdu", "hsu", "msu", "pwdb"};

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsKind(const std::string& kind)
{
    return std::find_if(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return kind == k; }) !=
           std::end(kKinds);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

HRESULT CDatabaseFolder::List(const std::string& folder, std::vector<DatabaseFileT>& files)
{
    files.clear();
    std::vector<DatabaseFileT> libraryNamed;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return VRX_E_BASES_FOLDER;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return VRX_E_BASES_FOLDER;
        const std::string name = it->path().filename().string();
        const std::string lower = Lower(name);
        const bool avc = EndsWith(lower, kExtension);
        // "Main.CVD.avc" gives lower "main.cvd.avc" (12 characters); dropping 4 leaves "main.cvd",
        // whose kind is "cvd".
        const std::string inner = avc ? lower.substr(0, lower.size() - std::string(kExtension).size()) : lower;
        const size_t dot = inner.rfind('.');
        const bool known = dot != std::string::npos && dot != 0 && IsKind(inner.substr(dot + 1));
        if ((!avc && !known) || !it->is_regular_file(error)) continue;
        // Just an .avc file can get here, and it fails the whole listing: "notes.txt.avc" is an
        // error, while "notes.txt" was skipped above.
        if (!known) return VRX_E_BASES_DAMAGED;
        DatabaseFileT file;
        file.path = it->path().string();
        // Lowercasing keeps the length, so inner.size() cuts the original name at the same place
        // and its case survives: "Main.CVD".
        file.stageName = name.substr(0, inner.size());
        const auto stamp = fs::last_write_time(it->path(), error);
        if (!error) {
            file.modified = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::file_clock::to_sys(stamp).time_since_epoch())
                                .count();
        }
        (avc ? files : libraryNamed).push_back(file);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check and the error is caught here.
    if (error) return VRX_E_BASES_FOLDER;
    // Merged after the loop because directory order is unspecified: the .avc twin may be listed
    // later.
    for (const DatabaseFileT& file : libraryNamed) {
        const bool staged = std::any_of(files.begin(), files.end(),
                                        [&](const DatabaseFileT& other) { return other.stageName == file.stageName; });
        if (!staged) files.push_back(file);
    }
    return files.empty() ? VRX_E_BASES_EMPTY : S_OK;
}

std::string CDatabaseFolder::Stage(const std::vector<DatabaseFileT>& files, const std::string& tempFolder)
{
    std::error_code error;
    fs::create_directories(tempFolder, error);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path stage = fs::path(tempFolder) / ("engine-bases-" + std::to_string(random()));
        // create_directory returns false without an error when the name exists, so a taken folder
        // is never reused; another random number is tried, 16 times at most.
        if (!fs::create_directory(stage, error) || error) continue;
        fs::permissions(stage, fs::perms::owner_all, error);
        for (const DatabaseFileT& file : files) {
            if (!fs::copy_file(file.path, stage / file.stageName, error) || error) {
                RemoveStage(stage.string());
                return {};
            }
        }
        return stage.string();
    }
    return {};
}

void CDatabaseFolder::RemoveStage(const std::string& stage)
{
    std::error_code error;
    // Stage returns an empty path on failure, so its result can be passed here unchecked.
    if (!stage.empty()) fs::remove_all(stage, error);
}

}  // namespace scanengine
