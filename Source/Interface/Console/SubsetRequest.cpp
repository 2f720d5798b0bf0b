/*
 * Finds a node's configuration manager through its server connection; a null node or connection
 * gives null.
 */
#include "SubsetRequest.h"

#include "ServerConnection.h"
#include "SnapinNode.h"

namespace ubraconsole {

CComPtr<ICfgMgr> ConfigManagerOf(const SnapinNode* node)
{
    ServerConnection* connection = node ? node->Connection() : nullptr;
    return connection ? connection->configManager() : CComPtr<ICfgMgr>();
}

}  // namespace ubraconsole
