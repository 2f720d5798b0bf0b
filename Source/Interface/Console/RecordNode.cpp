/*
 * Keeps the two texts a result item shows, set by ShowTexts and read through GetColumnInfo, and
 * passes the item's update or removal to the result pane.
 */
#include "RecordNode.h"

#include <algorithm>

namespace ubraconsole {

const std::u16string& RecordNode::GetColumnInfo(int column)
{
    switch (column) {
    case 0: return GetDisplayName();
    case 1: return oneLineDescription_;
    default: return SnapinNode::GetColumnInfo(column);
    }
}

HRESULT RecordNode::QueryPagesFor(DATA_OBJECT_TYPES type)
{
    return type == CCT_SCOPE || type == CCT_RESULT ? S_OK : S_FALSE;
}

void RecordNode::ShowTexts(std::u16string_view name, std::u16string_view description)
{
    name_ = std::u16string(name);
    oneLineDescription_ = std::u16string(description);
    // Each character is replaced on its own, so a CR LF pair leaves two blanks: "a\r\nb" keeps its
    // length of 4.
    std::replace_if(
        oneLineDescription_.begin(), oneLineDescription_.end(), [](char16_t c) { return c == u'\n' || c == u'\r'; },
        u' ');
}

HRESULT RecordNode::UpdateResultItem(IConsole* console) const
{
    CComQIPtr<IResultData> results(console);
    if (!results) return E_NOINTERFACE;
    return results->UpdateItem(ResultItem());
}

HRESULT RecordNode::DeleteResultItem(IConsole* console) const
{
    // Only the pane's item goes here; the configuration's record is untouched.
    CComQIPtr<IResultData> results(console);
    if (!results) return E_NOINTERFACE;
    return results->DeleteItem(ResultItem(), 0);
}

}  // namespace ubraconsole
