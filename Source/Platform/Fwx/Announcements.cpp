/*
 * Keeps announcements in a map under one mutex until they are taken, cancelled or dropped. Every
 * removal moves the entry out while the lock is held, so when Take and Cancel race for the same
 * entry only one of them gets it. The entries hold COM references, which are let go after the
 * mutex is free.
 */
#include "Platform/Fwx/Announcements.h"

#include "Platform/Fwx/FwxSession.h"

namespace fwx {

uint64_t AnnouncementTable::Add(Announcement announcement)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Ids grow from 1 and the map is sorted by id, which is why the first match in Take is the
    // oldest.
    const uint64_t id = nextId_++;
    entries_.emplace(id, std::move(announcement));
    return id;
}

bool AnnouncementTable::Cancel(uint64_t id)
{
    // Declared outside the locked block: a last Release can run a filter's code, and the mutex is
    // not recursive.
    std::optional<Announcement> gone;
    {
        std::lock_guard<std::mutex> lock(lock_);
        const auto it = entries_.find(id);
        if (it == entries_.end()) return false;
        gone = std::move(it->second);
        entries_.erase(it);
    }
    return true;
}

std::optional<Announcement> AnnouncementTable::Take(DWORD eventType, uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const Announcement& entry = it->second;
        if (entry.eventType == eventType && entry.address == address && entry.port == port) {
            std::optional<Announcement> taken(std::move(it->second));
            entries_.erase(it);
            return taken;
        }
    }
    return std::nullopt;
}

std::vector<Announcement> AnnouncementTable::DropSession(const FwxSession* session)
{
    std::vector<Announcement> gone;
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.session.p == session) {
            gone.push_back(std::move(it->second));
            // erase returns the next entry, so the loop advances only in the other branch.
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}

std::vector<Announcement> AnnouncementTable::DropAll()
{
    std::vector<Announcement> gone;
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& [id, entry] : entries_) gone.push_back(std::move(entry));
    entries_.clear();
    return gone;
}

size_t AnnouncementTable::Count()
{
    std::lock_guard<std::mutex> lock(lock_);
    return entries_.size();
}

}  // namespace fwx
