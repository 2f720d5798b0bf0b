// The six-number host-port form "h1,h2,h3,h4,p1,p2" of FTP's PORT command and
// of the 227 reply to PASV.
#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/Windows.h"

struct FtpReply;

// Reads the numbers up to the end of `text`, a NUL, a CR or a LF. Each field
// is kept modulo 256 ("300" is 44) and an empty one counts as 0; exactly six
// fields and nothing but digits and commas give S_OK, anything else E_FAIL.
// The address (fields 0-3) and the port (p1 * 256 + p2) come out in network
// byte order, as an IPv4 sockaddr holds them.
HRESULT ParseHostPort(std::string_view text, uint32_t* address, uint16_t* port);

// The address and port of a 227 reply, read between the first "(" and the
// first ")" after it, into the reply's own fields. E_UNEXPECTED when the code
// is not 227; E_FAIL when the parentheses or the numbers are missing or
// broken. The reply's text is left as it is.
HRESULT ParsePasvReply(FtpReply& reply);
