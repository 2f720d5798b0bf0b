/*
 * Builds a taskpad descriptor, loading its title and text by string id.
 */
#include "TaskpadInfo.h"

#include "ModuleResources.h"

namespace ubraconsole {

TaskpadInfo TaskpadInfo::Make(std::u16string group, UINT titleId, UINT textId)
{
    return TaskpadInfo{std::move(group), LoadText(titleId), LoadText(textId)};
}

}  // namespace ubraconsole
