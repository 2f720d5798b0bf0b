// CComBSTR: owns one BSTR.
#pragma once

#include <string_view>
#include <memory>
#include <utility>

#include "Platform/Base/Bstr.h"
#include "Platform/Base/Errors.h"

// Keeps one BSTR in m_str and frees it on destruction, assignment and Attach. Copying allocates a
// second string, while moving and Detach hand over the pointer and leave null behind. A null m_str
// means no string and reads as length 0.
class CComBSTR {
public:
    CComBSTR() = default;
    CComBSTR(const OLECHAR* text) : m_str(text ? SysAllocString(text) : nullptr) {}
    CComBSTR(std::u16string_view text) : m_str(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    ~CComBSTR() { Empty(); }

    CComBSTR& operator=(const CComBSTR& other)
    {
        if (this != std::addressof(other)) {
            Empty();
            m_str = other.Copy();
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept
    {
        if (this != std::addressof(other)) {
            Empty();
            m_str = std::exchange(other.m_str, nullptr);
        }
        return *this;
    }
    CComBSTR& operator=(const OLECHAR* text)
    {
        Empty();
        m_str = text ? SysAllocString(text) : nullptr;
        return *this;
    }

    operator BSTR() const { return m_str; }
    // The address for an [out] argument; the string must be empty.
    BSTR* operator&() { return &m_str; }
    bool operator!() const { return m_str == nullptr; }
    unsigned int Length() const { return SysStringLen(m_str); }
    std::u16string_view view() const { return {m_str ? m_str : u"", Length()}; }

    // Clears m_str before freeing; SysFreeString ignores null, so repeated calls do no harm.
    void Empty() { SysFreeString(std::exchange(m_str, nullptr)); }
    void Attach(BSTR text)
    {
        Empty();
        m_str = text;
    }
    BSTR Detach() { return std::exchange(m_str, nullptr); }
    // Copies by stored length, so embedded null characters survive.
    BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
    HRESULT CopyTo(BSTR* target) const
    {
        if (!target) return E_POINTER;
        *target = Copy();
        // Copy returns null both for no string and for a failed allocation; only a non-null source
        // makes it an error.
        return (m_str && !*target) ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT Append(std::u16string_view text)
    {
        // Joined in a separate buffer while m_str is still alive, so text may view this same
        // string: "ab" appended to itself allocates 4 characters.
        std::u16string joined(view());
        joined.append(text);
        BSTR grown = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
        // On failure the old string stays unchanged.
        if (!grown) return E_OUTOFMEMORY;
        Attach(grown);
        return S_OK;
    }

    BSTR m_str = nullptr;
};
