// Id text -> channel, so that a point finds its channel without walking the collection.
// Entries are added exactly when channels join the document and are never changed, and
// the first channel of an id text keeps it: the answer is the one the walk would give.
#pragma once

#include "binding/ecu_data_log_file.h"

#include <string>
#include <unordered_map>

namespace qxl {

class ChannelIndex {
public:
    void Add(const std::u16string& idText, binding::CChannel* channel) {
        m_channels.emplace(idText, channel);  // keeps an earlier channel of the same id
    }
    binding::CChannel* Find(const std::u16string& idText) const {
        auto it = m_channels.find(idText);
        return it == m_channels.end() ? nullptr : it->second;
    }
    void Remove(const std::u16string& idText) { m_channels.erase(idText); }
    void Clear() { m_channels.clear(); }

private:
    // Borrowed: the document's channel collection owns the channels.
    std::unordered_map<std::u16string, binding::CChannel*> m_channels;
};

}  // namespace qxl
