// The settings file's text form: INI-like sections, one value a line, lists as
// numbered entries. A person can read and edit it; the parser is strict and
// names the line of every mistake (without quoting the value, which may be a
// password).
//
//   [FtpRules]            FtpThreshold
//   [HttpRules]           TrickleDelay, KeepAliveInterval, HoldBackPercent, ErrorPage, InfectedPage
//   [Store]               StoreFolder
//   [Scanner]             BasesFolder, TempFolder, QueueSize, ThreadCount, ScanOptions
//   [Schedule]            Item.N.TaskID, .Enabled, .StartTime, .PeriodDays, .Time, .UseSecondTime, .SecondTime
//   [Updater]             Source, ServerUrl, UpdateFolder, UseProxy, UseIsaProxy, ProxyName, ProxyPort,
//                         UseAuthentication, UserName, Password, IsaUserName, IsaPassword, PassiveFtp,
//                         TempFolder, BackupFolder, IndexFileName, LogPath
//   [Client {id}]         Type, Name, Address1, Address2, Description
//   [Group {id}]          Name, Description, Client.N
//   [Policy {id}]         Name, Description, Group.N, FtpServer.N.*, HttpServer.N.*, HttpType.N.*, FtpType.N.*
//                         (servers: Name, Type, DomainName, Address1, Address2, Reserved; types: Name, Type)
#pragma once

#include <string>
#include <string_view>

#include "Outside/Settings/SettingsData.h"

namespace settings {

struct ParseError {
    unsigned line = 0;  // 1-based; 0 for the file as a whole
    std::string reason;
};

std::string FormatSettings(const SettingsData& data);

// Parses a whole file. A key or section left out keeps its default; a file
// without any client, group or policy section has the built-in ones.
bool ParseSettings(std::string_view text, SettingsData& data, ParseError& error);

}  // namespace settings
