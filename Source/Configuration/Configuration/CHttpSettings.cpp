/*
 * Loads the trickling numbers and both page templates in one pass and then answers from members,
 * while two static functions turn a template into the finished page. Every getter goes through
 * Load, so the first one called decides what all of them return from then on. For that reason Init
 * has to come before the first getter: without a configuration server the read fails and the
 * defaults stay.
 */
#include "Configuration/Configuration/CHttpSettings.h"

#include <cstdio>

#include "Configuration/Configuration/PageBuilder.h"

namespace {
constexpr LONG kMaxPercent = 99;
// One second less than a day (24 * 3600 - 1), so 86399 is accepted and 86400 gives the default.
constexpr LONG kMaxSeconds = 86399;
}  // namespace

const char* const CHttpSettings::kBuiltInErrorPage =
    "<html><head><title>Vornel Anti-Virus for Microsoft ISA Server</title></head><body><h1>Vornel Anti-Virus "
    "for Microsoft ISA Server</h1><p>Internal Scanner Error \"%ERR_TEXT%\" (%ERR%)</p></body></html>";
const char* const CHttpSettings::kBuiltInInfectedPage =
    "<html><head><title>Vornel Anti-Virus for Microsoft ISA Server</title></head><body><h1>Vornel Anti-Virus "
    "for Microsoft ISA Server</h1><p>The requested URL \"%URL%\" is infected with %VIRUSNAME% virus</p></body></html>";

void CHttpSettings::Load()
{
    if (m_loaded) return;
    // Without the subset every setting takes its default.
    CComPtr<IRulvanePropertyEx> property;
    // An empty subset succeeds with a null pointer, so it ends in the same state as a failed read.
    if (FAILED(GetIRulvanePropertyExRead(&property))) property.Release();

    loadTemplate(m_errorPage, property, &IRulvanePropertyEx::getErrorPage, kBuiltInErrorPage);
    loadTemplate(m_infectedPage, property, &IRulvanePropertyEx::getInfectedPage, kBuiltInInfectedPage);
    m_holdBackPercent = readNumber(property, &IRulvanePropertyEx::getHoldBackPercent, kMaxPercent,
                                   kDefaultHoldBackPercent);
    m_keepAliveInterval = readNumber(property, &IRulvanePropertyEx::getKeepAliveInterval, kMaxSeconds,
                                     kDefaultKeepAliveInterval);
    m_trickleDelay = readNumber(property, &IRulvanePropertyEx::getTrickleDelay, kMaxSeconds, kDefaultTrickleDelay);
    // Set even when reads failed, so a failure is not retried and the defaults hold for the life
    // of the object.
    m_loaded = 1;
}

void CHttpSettings::loadTemplate(CComBSTR& target, IRulvanePropertyEx* property,
                                 HRESULT (IRulvanePropertyEx::*read)(BSTR*), const char* builtIn)
{
    // Emptied first, so that a missing property or a failed read leaves length 0 and the test
    // below picks the built-in page.
    target.Empty();
    if (property) {
        BSTR value = nullptr;
        // Attach takes over the string without copying it; after a failure, whatever the call left
        // in value is freed here, and null is harmless.
        if (SUCCEEDED((property->*read)(&value))) target.Attach(value);
        else SysFreeString(value);
    }
    if (target.Length() == 0 || target.Length() >= kMaxTemplateChars) target = platform::Widen(builtIn).c_str();
}

ULONG CHttpSettings::readNumber(IRulvanePropertyEx* property, HRESULT (IRulvanePropertyEx::*read)(LONG*),
                                LONG highest, ULONG fallback)
{
    LONG value = 0;
    // For the percentage, 99 is kept while 0 and 100 both give 10, the default.
    if (!property || FAILED((property->*read)(&value)) || value < 1 || value > highest) return fallback;
    return static_cast<ULONG>(value);
}

ULONG CHttpSettings::getTrickleDelay()
{
    Load();
    return m_trickleDelay;
}

ULONG CHttpSettings::getKeepAliveInterval()
{
    Load();
    return m_keepAliveInterval;
}

ULONG CHttpSettings::getHoldBackPercent()
{
    Load();
    return m_holdBackPercent;
}

BSTR CHttpSettings::getInfectedPage()
{
    Load();
    return m_infectedPage.Copy();
}

BSTR CHttpSettings::getErrorPage()
{
    Load();
    return m_errorPage.Copy();
}

HRESULT CHttpSettings::MakeInfectedPage(std::string& page, BSTR pageTemplate, const char* url, const char* virusName)
{
    // SysStringLen gives 0 for null, so a null template becomes an empty view and produces an
    // empty page.
    const std::u16string_view text(pageTemplate ? pageTemplate : u"", SysStringLen(pageTemplate));
    page = configclient::FillTemplate(text, u"%URL%", configclient::HtmlEscape(url ? url : ""), u"%VIRUSNAME%",
                                      configclient::HtmlEscape(virusName ? virusName : ""));
    return S_OK;
}

HRESULT CHttpSettings::MakeErrorPage(std::string& page, BSTR pageTemplate, HRESULT code, const char* errorText)
{
    char number[16];
    // E_FAIL prints as 0x80004005, ten characters and the terminator, which fits; the digits need
    // no HTML escaping.
    std::snprintf(number, sizeof number, "%#x", static_cast<unsigned int>(code));
    const std::u16string_view text(pageTemplate ? pageTemplate : u"", SysStringLen(pageTemplate));
    // The search for %ERR% cannot hit the start of %ERR_TEXT%, because an underscore follows ERR
    // there instead of a percent sign.
    page = configclient::FillTemplate(text, u"%ERR%", number, u"%ERR_TEXT%",
                                      configclient::HtmlEscape(errorText ? errorText : ""));
    return S_OK;
}
