// The messages a parser has published, its files, by index. The index of a
// file never changes and the count only grows; the record of a file that is
// no longer needed (its output completed, and nothing else reads it) is let
// go, with the body object it holds, so that a long connection keeps only the
// messages still under way. Beside each record the list keeps what the
// response parser needs of a request, so that pairing a response with its
// request does not read the request's record, long cold on a pipelined
// connection.
#pragma once

#include <deque>
#include <memory>

#include "Kernel/BusinessRules/HttpParser/HttpMessage.h"

// What answering a request depends on.
struct HttpRequestTraits {
    bool http10 = false;  // the client speaks HTTP/1.0 (or older)
    bool head = false;    // a HEAD request: its response has no body
};

class HttpFileList {
public:
    // Every file published so far, those let go included.
    size_t size() const { return released_ + live_.size(); }
    bool empty() const { return size() == 0; }
    // The record of the file, or null once it was let go.
    HttpMessage* at(size_t index) const
    {
        return index >= released_ && index < size() ? live_[index - released_].record.get() : nullptr;
    }
    // The traits of the file, or null once it was let go.
    const HttpRequestTraits* traitsAt(size_t index) const
    {
        return index >= released_ && index < size() ? &live_[index - released_].traits : nullptr;
    }
    // The last file's record, or null.
    HttpMessage* back() const { return live_.empty() ? nullptr : live_.back().record.get(); }
    void push_back(std::shared_ptr<HttpMessage> message, HttpRequestTraits traits = {})
    {
        live_.push_back({std::move(message), traits});
    }
    // Lets go of the records of the files below `count`.
    void releaseBelow(size_t count)
    {
        while (released_ < count && !live_.empty()) {
            live_.pop_front();
            ++released_;
        }
    }
    size_t released() const { return released_; }
    // Records still held.
    size_t live() const { return live_.size(); }

private:
    struct Entry {
        std::shared_ptr<HttpMessage> record;
        HttpRequestTraits traits;
    };
    std::deque<Entry> live_;
    size_t released_ = 0;
};
