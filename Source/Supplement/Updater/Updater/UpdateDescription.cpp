#include "UpdateDescription.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Common/Codes/ResultCodes.h"

namespace {

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

// Handle that closes itself.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// The whole file, held open for shared reading while it is read; false when
// it cannot be opened or read, or is larger than the bound.
bool ReadWholeFile(const std::u16string& path, std::string& bytes)
{
    bytes.clear();
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || size.QuadPart > UpdateDescription::kMaxFileBytes)
        return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr))
            return false;
        if (read == 0) break;
        done += read;
    }
    bytes.resize(done);
    return true;
}

// The text up to and with the first closing tag, as a string search over
// the file's bytes ending at its first zero byte would find it; false
// without the tag.
bool CutAfterClosingTag(std::string& text, const char* tag)
{
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    const size_t found = text.find(tag);
    if (found == std::string::npos) return false;
    text.resize(found + std::strlen(tag));
    return true;
}

// Parsed from memory as the system's code page (UTF-8) whatever the text
// declares, with no network access, no DTD loaded, no entity substituted
// and nothing printed.
Document Parse(const std::string& text)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    return Document(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
}

bool IsElement(const xmlNode* node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && node->ns == nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The children of `parent` named `name`, in document order.
std::vector<xmlNode*> Children(xmlNode* parent, const char* name)
{
    std::vector<xmlNode*> found;
    if (!parent) return found;
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (IsElement(child, name)) found.push_back(child);
    }
    return found;
}

// The document element when it has this name (the paths of the formats
// start there), else none.
xmlNode* Root(xmlDoc* document, const char* name)
{
    xmlNode* root = xmlDocGetRootElement(document);
    return IsElement(root, name) ? root : nullptr;
}

bool HasAttribute(xmlNode* node, const char* name)
{
    return xmlHasNsProp(node, reinterpret_cast<const xmlChar*>(name), nullptr) != nullptr;
}

// An attribute's value as text; an absent attribute reads as empty.
std::u16string Attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::u16string text = platform::Widen(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// A number with automatic base detection (0x.. hex, 0.. octal), kept as
// the signed 32-bit value it fits; absent or not a number reads as 0.
LONG NumberAttribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return 0;
    errno = 0;
    const long long number = std::strtoll(reinterpret_cast<const char*>(value), nullptr, 0);
    xmlFree(value);
    return static_cast<LONG>(static_cast<uint32_t>(number));
}

UpdateFileEntry ReadEntry(xmlNode* node)
{
    UpdateFileEntry entry;
    entry.componentId = Attribute(node, "ComponentID");
    entry.updateType = Attribute(node, "UpdateType");
    entry.fileName = Attribute(node, "Filename");
    entry.relativeSrvPath = Attribute(node, "RelativeSrvPath");
    entry.loadingOrder = Attribute(node, "LoadingOrder");
    entry.localPath = Attribute(node, "LocalPath");
    entry.updateSeqNmb = Attribute(node, "UpdateSeqNmb");
    entry.fileSign = Attribute(node, "FileSign");
    entry.fileSize = Attribute(node, "FileSize");
    entry.fileDate = Attribute(node, "FileDate");
    return entry;
}

}  // namespace

HRESULT UpdateDescription::ReadIndex(const std::u16string& path, std::vector<UpdateFileEntry>& list)
{
    list.clear();
    std::string text;
    if (!ReadWholeFile(path, text)) return E_FAIL;
    if (!CutAfterClosingTag(text, "</UpdateFiles>")) return E_FAIL;
    const Document document = Parse(text);
    if (!document) return S_FALSE;
    for (xmlNode* node : Children(Root(document.get(), "UpdateFiles"), "FileDescription")) {
        // An entry without a date ends the reading; the entries before it stay.
        if (!HasAttribute(node, "FileDate")) return S_FALSE;
        list.push_back(ReadEntry(node));
    }
    return S_OK;
}

HRESULT UpdateDescription::ReadSettings(const std::u16string& path, std::vector<UpdateSite>& sites,
                                        std::u16string& indexFileName, std::u16string& indexServerPath)
{
    sites.clear();
    indexFileName.clear();
    indexServerPath.clear();
    std::string text;
    if (!ReadWholeFile(path, text)) return UPD_E_XML;
    if (!CutAfterClosingTag(text, "</UpdaterSettingsSection>")) return UPD_E_XML;
    const Document document = Parse(text);
    if (!document) return UPD_E_XML;
    xmlNode* root = Root(document.get(), "UpdaterSettingsSection");
    const std::vector<xmlNode*> descriptions = Children(root, "UpdateFileDescription");
    if (descriptions.empty()) return S_FALSE;
    indexFileName = Attribute(descriptions[0], "Filename");
    indexServerPath = Attribute(descriptions[0], "RelativeSrvPath");
    for (xmlNode* list : Children(root, "sites_list")) {
        for (xmlNode* node : Children(list, "site")) {
            UpdateSite site;
            site.url = Attribute(node, "url");
            site.weight = NumberAttribute(node, "weight");
            site.region = Attribute(node, "region");
            sites.push_back(std::move(site));
        }
    }
    return S_OK;
}
