// What keeps an account's endpoint folder true to the processes that are
// there: an endpoint goes when its process exits, endpoints of processes that
// died without going (killed, crashed) are swept when a process makes its
// own, and a machine root too long for socket paths is said so, instead of
// leaving a process that nobody can call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::remote {

// A Unix socket path holds at most this many bytes (sun_path less its zero).
inline constexpr size_t kMaxSocketPath = 107;
// The longest endpoint name below its account's folder, "<pid>.<tag>": a pid
// of up to 7 digits (the kernel's largest is 4194304) and 16 hex digits.
inline constexpr size_t kMaxEndpointName = 7 + 1 + 16;
// The record of a process that cannot make its endpoint for the root's length
// (source "DCOM").
inline constexpr uint32_t kEventEndpointTooLong = 10031;

// Whether every endpoint path of this account under the machine root fits a
// socket address; when not, `reason` says so with the numbers.
bool MachineRootFitsEndpoints(std::string* reason);

// Removes, in `folder` (an account's folder of this account), the endpoints
// ("<pid>.<tag>" sockets of this account) whose process is gone.
void SweepDeadEndpoints(const std::string& folder);

// Removes `path` when this process exits through exit() or a return from
// main: not in a child that inherited the registration, and only while the
// name is still the socket this process made.
void RemoveEndpointAtExit(const std::string& path);

// The record and the message of a process that cannot make its endpoint for
// the root's length: once per process.
void ReportEndpointTooLong(const std::string& reason);

}  // namespace platform::remote
