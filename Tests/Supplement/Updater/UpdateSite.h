// A signed update site of the tests' own: a key pair made by the real
// signer and set as the service's key in the test's machine root, database
// files, the file list and the index with the signature texts the signer
// writes; the updater's folders; and the real peers that serve the site.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestRoot.h"

namespace updatertest {

// The signer, run with `arguments`; its exit code, its output in `output`.
int RunSigner(const std::string& arguments, std::string* output = nullptr);

class SigningKey {
public:
    // A fresh key pair in `folder`, named `name`.
    SigningKey(const std::string& folder, const std::string& name, const std::string& identifier);
    // Sets this key as the service's key (the registry of the current root).
    bool Install() const;
    // The FileSign text of a file; empty when the signer refused it.
    std::string SignFile(const std::string& path) const;

private:
    std::string privatePath_;
    std::string publicPath_;
};

// One file of a published update.
struct SiteFile {
    SiteFile() = default;
    SiteFile(std::string name, std::string content, std::string signOverride = {}, bool hasSign = true)
        : name(std::move(name)), content(std::move(content)), signOverride(std::move(signOverride)), hasSign(hasSign)
    {
    }
    std::string name;
    std::string content;
    // A FileSign of its own (a wrong one, say) instead of the signer's.
    std::string signOverride;
    bool hasSign = true;
};

class UpdateSite {
public:
    UpdateSite(std::string folder, const SigningKey& key) : folder_(std::move(folder)), key_(key) {}

    const std::string& folder() const { return folder_; }
    void Set(const SiteFile& file) { files_[file.name] = file; }
    void Remove(const std::string& name) { files_.erase(name); }
    // Writes the files, the file list "files.xml" (listing every file, with
    // `date`) and the index "index.xml" (files.xml, with `date`), all in the
    // site's folder. A file's name in the list is `listedAs` when given.
    void Publish(const std::string& date, const std::map<std::string, std::string>& listedAs = {});
    // The index only, naming the file list as `listName`.
    void WriteIndex(const std::string& date, const std::string& listName);

private:
    std::string folder_;
    const SigningKey& key_;
    std::map<std::string, SiteFile> files_;
};

// "updcfg.xml" of a databases folder: where the index lies, and the sites.
void WriteSettingsFile(const std::string& basesFolder, const std::vector<std::string>& sites,
                       const std::string& indexName = "index.xml", const std::string& indexPath = "");

// A peer of update_peers.py on a port of its own; it ends with the object.
class Peer {
public:
    // mode and arguments as the script takes them; false when it did not
    // announce its port.
    bool Start(const std::vector<std::string>& arguments);
    int Port() const { return port_; }
    // A line of its output that starts with `prefix`, within the time.
    bool WaitForLine(const std::string& prefix, int timeoutMs) { return process_.WaitForLine(prefix, timeoutMs); }
    std::string Url(const std::string& scheme) const;

private:
    endtoend::ChildProcess process_;
    int port_ = 0;
};

// Every line of a peer's request log.
std::vector<std::string> LogLines(const std::string& path);
// The database files of a folder with their contents.
std::map<std::string, std::string> FolderFiles(const std::string& folder);

}  // namespace updatertest
