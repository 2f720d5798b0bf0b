// The console's web front end: the page that draws the window model (the
// console's tree and taskpads, sheets, dialogs and message boxes, from their
// templates), the model as JSON and as a stream of its changes, and a
// person's input carried out through the driver, as the messages a real
// control would get. Every request must carry the access token.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Platform/ConsoleWeb/AccessToken.h"
#include "Platform/ConsoleWeb/WebRequest.h"
#include "Platform/Mmc/ConsoleHost.h"

namespace platform::consoleweb {

class WebConsole {
public:
    WebConsole(mmc::ConsoleHost& console, AccessToken token);

    WebResponse Handle(const WebRequest& request);
    // Ends the event streams.
    void Stop();

private:
    bool Authorised(const WebRequest& request) const;
    WebResponse Page(const std::string& name) const;
    WebResponse Events();
    WebResponse Input(const std::map<std::string, std::string>& fields);
    ui::DriverResult Perform(const std::map<std::string, std::string>& fields);

    mmc::ConsoleHost& console_;
    AccessToken token_;
    std::mutex inputLock_;  // one person's input at a time
    std::atomic<bool> stopping_{false};
};

}  // namespace platform::consoleweb
