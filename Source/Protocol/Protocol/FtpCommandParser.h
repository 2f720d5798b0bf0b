// The client's side of an FTP control connection: complete command lines are
// taken off the front of the bytes received so far and recognised by their
// keyword. The record keeps the line exactly as received, because the control
// filter forwards those bytes unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Windows.h"

// Command codes; 29 and 32 are not assigned.
enum FtpCommandCode : LONG {
    cmdUser = 0,
    cmdPass = 1,
    cmdCwd = 2,
    cmdCdup = 3,
    cmdQuit = 4,
    cmdPort = 5,
    cmdType = 6,
    cmdModeS = 7,
    cmdRetr = 8,
    cmdAllo = 9,
    cmdRnfr = 10,
    cmdRnto = 11,
    cmdDele = 12,
    cmdRmd = 13,
    cmdMkd = 14,
    cmdPwd = 15,
    cmdList = 16,
    cmdNlst = 17,
    cmdSyst = 18,
    cmdNoop = 19,
    cmdStat = 20,
    cmdHelp = 21,
    cmdPasv = 22,
    cmdStru = 23,
    cmdAcct = 24,
    cmdSmnt = 25,
    cmdStor = 26,
    cmdStou = 27,
    cmdAppe = 28,
    cmdSite = 30,
    cmdAbor = 31,
    cmdSize = 33,
    cmdRein = 34,
    cmdUnknown = 35,
};

struct FtpCommand {
    LONG code = cmdUnknown;
    // The complete line, with its CR LF.
    std::string text;
    // Filled for PORT only: as an IPv4 sockaddr holds them (network byte order).
    uint32_t address = 0;
    uint16_t port = 0;
};

class FtpCommandParser {
public:
    // A command line was taken off the front of `text`.
    static constexpr HRESULT kParsed = S_OK;
    // `text` holds no complete line yet; it is left as it is.
    static constexpr HRESULT kIncomplete = S_FALSE;

    // kParsed, kIncomplete, or FLT_E_UNKNOWN_CMD when the line was not
    // recognised (it is taken off all the same).
    HRESULT parse(std::string& text, FtpCommand& command);
};
