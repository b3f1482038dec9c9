#pragma once

// What the show engine needs of the console outputs: whether any enabled bus carries a role, and who is
// talking to which roles right now. The console manager implements it; the engine calls both from its
// strand, with no lock of its own held, and never while it holds the media engine's lock.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ov {

class ConsoleSinkPort {
public:
    virtual ~ConsoleSinkPort() = default;

    // True when an enabled console bus carries one of the roles.
    virtual bool listening(const std::vector<std::string>& toRoles) = 0;
    // Talking device id to the role ids its talk targets; replaces the previous map whole.
    virtual void updateActiveSpeakers(const std::map<std::string, std::set<std::string>>& speakers) = 0;
};

} // namespace ov
