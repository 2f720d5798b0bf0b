/*
 * Hands a file's path and signature text to the bound service object and returns its answer
 * unchanged.
 */
#include "FileSignatureChecker.h"

#include "Common/Codes/ResultCodes.h"

HRESULT FileSignatureChecker::Bind(ISignCheckFacade* facade)
{
    facade_ = facade;
    return facade ? S_OK : E_FAIL;
}

HRESULT FileSignatureChecker::Check(const std::u16string& path, const std::u16string& signature) const
{
    if (!facade_ || path.empty() || signature.empty()) return UPD_E_ARG;
    CComBSTR file(path);
    CComBSTR text(signature);
    // A BSTR that could not be allocated is null.
    if (!file || !text) return E_OUTOFMEMORY;
    return facade_->verifyFileSign(file, text);
}
