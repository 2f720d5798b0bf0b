// One row per node class: its node type, its name's string, its images and
// its kind (1: scope children inserted on expansion; 2: result children in
// the taskpad's list; 0: a leaf shown as a result item).
#pragma once

#include "Platform/Windows.h"

namespace ubraconsole {

enum class NodeClass { IsaExtension, Main, Groups, Group, Policies, Policy };

struct NodeTypeRow {
    GUID nodeType;
    UINT nameId;
    int image;
    int openImage;
    int kind;
};

const NodeTypeRow& NodeTypeOf(NodeClass nodeClass);

}  // namespace ubraconsole
