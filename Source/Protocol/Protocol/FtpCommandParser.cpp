#include "Protocol/Protocol/FtpCommandParser.h"

#include <string_view>

#include "Common/Codes/ResultCodes.h"
#include "Protocol/Protocol/HostPort.h"
#include "Protocol/Protocol/OutsideText.h"
#include "Protocol/Protocol/ProtocolTrace.h"

namespace {

struct Keyword {
    std::string_view text;
    size_t offset;  // where in the line it is looked for
    LONG code;
};

// In the order they are tried; the first match decides. STAT and ABOR are
// also looked for behind the Telnet interrupt bytes that some clients send
// before them (IAC IP IAC DM, or a part of it).
constexpr Keyword kKeywords[] = {
    {"USER", 0, cmdUser}, {"PASS", 0, cmdPass}, {"SYST", 0, cmdSyst},     {"PWD", 0, cmdPwd},
    {"TYPE", 0, cmdType}, {"CWD", 0, cmdCwd},   {"CDUP", 0, cmdCdup},     {"MKD", 0, cmdMkd},
    {"RMD", 0, cmdRmd},   {"DELE", 0, cmdDele}, {"RNFR", 0, cmdRnfr},     {"RNTO", 0, cmdRnto},
    {"NOOP", 0, cmdNoop}, {"MODE S", 0, cmdModeS}, {"ALLO", 0, cmdAllo},  {"STAT", 0, cmdStat},
    {"STAT", 3, cmdStat}, {"SIZE", 0, cmdSize}, {"HELP", 0, cmdHelp},     {"STRU", 0, cmdStru},
    {"SITE", 0, cmdSite}, {"ACCT", 0, cmdAcct}, {"SMNT", 0, cmdSmnt},     {"QUIT", 0, cmdQuit},
    {"REIN", 0, cmdRein}, {"PORT ", 0, cmdPort}, {"PASV", 0, cmdPasv},    {"LIST", 0, cmdList},
    {"NLST", 0, cmdNlst}, {"RETR", 0, cmdRetr}, {"STOR", 0, cmdStor},     {"STOU", 0, cmdStou},
    {"APPE", 0, cmdAppe}, {"ABOR", 0, cmdAbor}, {"ABOR", 4, cmdAbor},     {"ABOR", 3, cmdAbor},
    {"ABOR", 1, cmdAbor},
};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool MatchesAt(std::string_view line, const Keyword& keyword)
{
    if (line.size() <= keyword.offset || line.size() - keyword.offset < keyword.text.size()) return false;
    for (size_t i = 0; i < keyword.text.size(); ++i) {
        if (Upper(line[keyword.offset + i]) != keyword.text[i]) return false;
    }
    return true;
}

// PORT's numbers follow the keyword and any blanks; the line's CR ends them.
bool ParsePortArguments(std::string_view line, FtpCommand& command)
{
    std::string_view rest = line.substr(5);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const HRESULT hr = ParseHostPort(rest, &command.address, &command.port);
    if (SUCCEEDED(hr)) return true;
    command.address = 0;
    command.port = 0;
    PROTOCOL_ERROR(hr, (u"Can't parse string into addr: " + QuoteOutsideText(line.substr(5))).c_str());
    return false;
}

}  // namespace

HRESULT FtpCommandParser::parse(std::string& text, FtpCommand& command)
{
    const size_t end = text.find("\r\n");
    if (end == std::string::npos) return kIncomplete;
    command = FtpCommand{};
    command.text = text.substr(0, end + 2);
    const std::string_view line = command.text;
    for (const Keyword& keyword : kKeywords) {
        if (!MatchesAt(line, keyword)) continue;
        if (keyword.code != cmdPort || ParsePortArguments(line, command)) command.code = keyword.code;
        break;
    }
    text.erase(0, end + 2);
    if (command.code != cmdUnknown) return kParsed;
    PROTOCOL_WARNING(FLT_E_UNKNOWN_CMD, (u"Unknown FTP command " + QuoteOutsideText(line)).c_str());
    return FLT_E_UNKNOWN_CMD;
}
