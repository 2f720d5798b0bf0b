// The address conversion of the configuration client: an IPv4 address text,
// in any form that inet_addr takes ("a.b.c.d", "a.b.c", "a.b", "a"; each part
// decimal, octal with a leading 0, or hexadecimal with 0x), as a host-order
// number with the first octet most significant.
#pragma once

#include "Platform/Base/Types.h"

namespace configclient {

// 0 for a null text and for a text that is not an address (a host or user
// name, an empty text, a part out of range).
ULONG InetAddressToHost(const char* text);

}  // namespace configclient
