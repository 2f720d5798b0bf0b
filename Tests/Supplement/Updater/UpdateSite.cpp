/*
 * Builds the signed update that the updater's tests install, and starts the peers that serve it.
 * The external signer supplies the key pair and the signature texts; the XML of the list, the
 * index and the settings file is put together here as plain text. A file must be on disk before it
 * is signed, because the signer is given its path. What a run did is read back through a peer's
 * log and the contents of a folder, where a missing log or folder simply reads as empty.
 */
#include "UpdateSite.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Common/Signature/SignatureVerifierKeySetting.h"
#include "Platform/Windows.h"

namespace updatertest {
namespace {

// The text must not contain a single quote itself, as that would end the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Makes text fit for an attribute in double quotes. Each input character is looked at once, so the
// "&" of a replacement is not escaped again: a&"b becomes a&amp;&quot;b.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Entry(const std::string& name, const std::string& path, const std::string& sign, bool hasSign,
                  const std::string& date)
{
    std::string line = "  <FileDescription ComponentID=\"1\" UpdateType=\"full\" Filename=\"" + Escape(name) +
                       "\" RelativeSrvPath=\"" + Escape(path) + "\"";
    // Without a signature the attribute is left out altogether, which is not the same as writing
    // it empty.
    if (hasSign) line += " FileSign=\"" + Escape(sign) + "\"";
    return line + " FileDate=\"" + date + "\"/>\n";
}

}  // namespace

// Only the program's path is quoted here; callers quote their own arguments.
int RunSigner(const std::string& arguments, std::string* output)
{
    return testsupport::RunCommand(Quote(testsupport::ProgramPath("ubrasign")) + " " + arguments, output, true);
}

SigningKey::SigningKey(const std::string& folder, const std::string& name, const std::string& identifier)
    : privatePath_(folder + "/" + name + ".key"), publicPath_(folder + "/" + name + ".pub")
{
    // The folder has to exist first, since the signer is told to put both key files into it.
    std::filesystem::create_directories(folder);
    RunSigner("genkey --id " + Quote(identifier) + " --private " + Quote(privatePath_) + " --public " +
              Quote(publicPath_));
}

bool SigningKey::Install() const
{
    const std::string record = testsupport::ReadFile(publicPath_);
    if (record.empty()) return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SignatureVerifierKeySetting::RegistryPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The public key file is stored byte for byte and replaces a key set earlier. The handle is
    // closed before the result is looked at, so a failed write does not leak it.
    const LONG result = RegSetValueExW(key, SignatureVerifierKeySetting::ValueName, 0, REG_BINARY,
                                       reinterpret_cast<const BYTE*>(record.data()), static_cast<DWORD>(record.size()));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// Trailing line ends are cut off because the text goes into an XML attribute, where they would
// count as part of the value.
std::string SigningKey::SignFile(const std::string& path) const
{
    std::string output;
    if (RunSigner("filesign --private " + Quote(privatePath_) + " " + Quote(path), &output) != 0) return {};
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

void UpdateSite::Publish(const std::string& date, const std::map<std::string, std::string>& listedAs)
{
    std::filesystem::create_directories(folder_);
    std::string list = "<?xml version=\"1.0\"?>\n<UpdateFiles>\n";
    // The map is ordered by name, and so is the list, whatever the order of the Set() calls.
    for (const auto& [name, file] : files_) {
        const std::string path = folder_ + "/" + name;
        testsupport::WriteFile(path, file.content);
        const std::string sign = file.signOverride.empty() ? key_.SignFile(path) : file.signOverride;
        const auto renamed = listedAs.find(name);
        // Only the listed name changes; the file was written and signed under its own.
        list += Entry(renamed == listedAs.end() ? name : renamed->second, "", sign, file.hasSign, date);
    }
    list += "</UpdateFiles>\n";
    testsupport::WriteFile(folder_ + "/files.xml", list);
    WriteIndex(date, "files.xml");
}

void UpdateSite::WriteIndex(const std::string& date, const std::string& listName)
{
    std::filesystem::create_directories(folder_);
    // The index has the same form as the list, with the list as its single, unsigned entry.
    const std::string index = "<?xml version=\"1.0\"?>\n<UpdateFiles>\n" + Entry(listName, "", "", false, date) +
                              "</UpdateFiles>\n";
    testsupport::WriteFile(folder_ + "/index.xml", index);
}

void WriteSettingsFile(const std::string& basesFolder, const std::vector<std::string>& sites,
                       const std::string& indexName, const std::string& indexPath)
{
    std::filesystem::create_directories(basesFolder);
    std::string text = "<?xml version=\"1.0\"?>\n<UpdaterSettingsSection>\n  <UpdateFileDescription Filename=\"" +
                       Escape(indexName) + "\" RelativeSrvPath=\"" + Escape(indexPath) + "\"/>\n  <sites_list>\n";
    // Weights count up from 1 in the order of the sites, so the first gets 1 and the second 2.
    int weight = 1;
    for (const std::string& site : sites)
        text += "    <site url=\"" + Escape(site) + "\" weight=\"" + std::to_string(weight++) + "\" region=\"test\"/>\n";
    text += "  </sites_list>\n</UpdaterSettingsSection>\n";
    testsupport::WriteFile(basesFolder + "/updcfg.xml", text);
}

bool Peer::Start(const std::vector<std::string>& arguments)
{
    const std::string python = testsupport::FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> all = {testsupport::SourceDir() + "/Tests/Supplement/Updater/Tools/update_peers.py"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (!process_.Start(python, all)) return false;
    if (!process_.WaitForLine("ready ", 20000)) return false;
    const std::string& output = process_.Output();
    // The number follows the six characters of "ready ": "ready 40123" gives port 40123. Text that
    // is not a number gives 0, which counts as a failed start.
    const size_t at = output.rfind("ready ");
    port_ = std::atoi(output.c_str() + at + 6);
    return port_ > 0;
}

std::string Peer::Url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> LogLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> FolderFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    // With an error code, a folder that does not exist gives an empty loop instead of an
    // exception. Subfolders are not entered, and regular files count whatever their extension,
    // notes.txt included.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) files[entry.path().filename().string()] = testsupport::ReadFile(entry.path());
    }
    return files;
}

}  // namespace updatertest
