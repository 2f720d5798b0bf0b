// The HTTP trickling settings and page templates of one rules object (or of
// the web filter): read once, on the first use of any of them, and answered
// from memory after that. A read that fails, or a value out of range, gives
// the default.
#pragma once

#include <string>

#include "Configuration/Configuration/CConfig.h"

class CHttpSettings : public CConfig {
public:
    static constexpr ULONG kDefaultHoldBackPercent = 10;
    static constexpr ULONG kDefaultKeepAliveInterval = 60;
    static constexpr ULONG kDefaultTrickleDelay = 300;
    // A template of this many characters or more is replaced by the built-in page.
    static constexpr UINT kMaxTemplateChars = 10240;

    // The built-in templates, as ANSI text.
    static const char* const kBuiltInErrorPage;
    static const char* const kBuiltInInfectedPage;

    ULONG getTrickleDelay();        // seconds
    ULONG getKeepAliveInterval();   // seconds
    ULONG getHoldBackPercent();     // percent
    // A new copy of the template, freed by the caller.
    BSTR getInfectedPage();
    BSTR getErrorPage();

    // Reads the settings unless they were read already.
    void Load();

    // Fill a template: "%URL%" and "%VIRUSNAME%", or "%ERR%" (the code as
    // "%#x") and "%ERR_TEXT%". The values are HTML-escaped; a template that
    // lacks either placeholder is sent unchanged.
    static HRESULT MakeInfectedPage(std::string& page, BSTR pageTemplate, const char* url, const char* virusName);
    static HRESULT MakeErrorPage(std::string& page, BSTR pageTemplate, HRESULT code, const char* errorText);

private:
    void loadTemplate(CComBSTR& target, IRulvanePropertyEx* property,
                      HRESULT (IRulvanePropertyEx::*read)(BSTR*), const char* builtIn);
    static ULONG readNumber(IRulvanePropertyEx* property, HRESULT (IRulvanePropertyEx::*read)(LONG*),
                            LONG highest, ULONG fallback);

    CComBSTR m_errorPage;
    CComBSTR m_infectedPage;
    ULONG m_holdBackPercent = 0;
    ULONG m_keepAliveInterval = 0;
    ULONG m_trickleDelay = 0;
    BYTE m_loaded = 0;
};
