// The About object MMC shows in its snap-in lists: the description, the
// provider and the version, from the module's string table.
#pragma once

#include "ConsoleResources.h"
#include "Platform/Windows.h"

inline constexpr CLSID CLSID_About = platform::MakeGuid("{147F53EB-8A20-41AD-B548-968E91B1CD88}");

namespace ubraconsole {

class About : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<About, &CLSID_About>, public ISnapinAbout {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_ABOUT)
    BEGIN_COM_MAP(About)
    COM_INTERFACE_ENTRY(ISnapinAbout)
    END_COM_MAP()

    HRESULT GetSnapinDescription(LPOLESTR* description) override;
    HRESULT GetProvider(LPOLESTR* provider) override;
    HRESULT GetSnapinVersion(LPOLESTR* version) override;
    HRESULT GetSnapinImage(HICON* icon) override;
    HRESULT GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large, COLORREF* mask) override;
};

}  // namespace ubraconsole
