// The updater's signature checker: bound once per run to the service's
// signature-check object, it asks it whether a file matches the signature
// text that an update file gives for it.
#pragma once

#include <string>

#include "Interfaces/UpdaterFacade.h"
#include "Platform/Windows.h"

class FileSignatureChecker {
public:
    // E_FAIL for a null interface.
    HRESULT Bind(ISignCheckFacade* facade);
    // S_OK when `path` matches `signature`; UPD_E_ARG when either text or
    // the interface is missing; otherwise the service's answer.
    HRESULT Check(const std::u16string& path, const std::u16string& signature) const;

private:
    CComPtr<ISignCheckFacade> facade_;
};
