// Id text -> channel, so that a point finds its channel without walking the collection.
// Entries are added exactly when channels join the document and are never changed, and
// the first channel of an id text keeps it: the answer is the one the walk would give.
#pragma once

#include "binding/ecu_data_log_file.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace qxl {

class ChannelIndex {
public:
    struct Entry {
        binding::CChannel* channel;  // borrowed: the document's collection owns it
        // The point file's name in OS form, valid while pointFileGeneration is the
        // manager's temporary-directory generation.
        platform::NativePath pointFile;
        std::uint64_t pointFileGeneration = 0;
        // An append has checked this generation's point file (see platform::AppendToFile).
        bool pointFileChecked = false;
    };

    void Add(const std::u16string& idText, binding::CChannel* channel) {
        m_entries.emplace(idText, Entry{channel, {}, 0, false});  // keeps an earlier channel of the same id
    }
    const Entry* Find(const std::u16string& idText) const {
        auto it = m_entries.find(idText);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    Entry* Find(const std::u16string& idText) {
        return const_cast<Entry*>(static_cast<const ChannelIndex*>(this)->Find(idText));
    }
    void Remove(const std::u16string& idText) { m_entries.erase(idText); }
    void Clear() { m_entries.clear(); }

private:
    std::unordered_map<std::u16string, Entry> m_entries;
};

}  // namespace qxl
