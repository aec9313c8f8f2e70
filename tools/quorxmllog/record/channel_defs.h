// record --channels DEFS: a TOML file that defines the log's header and, per mnemonic, a
// channel's label, unit, type, discrete legend and special zones.
#pragma once

#include "record/csv_header.h"

#include <optional>
#include <string>
#include <vector>

namespace quorxmllog {

// A legend interval or a special zone: min and max both texts (stored as written) or both
// numbers (stored as 32-bit floats).
struct DefsInterval {
    std::string place;  // FILE:LINE:COLUMN of its table
    std::string id, label;
    bool numbers = false;
    std::string minText, maxText;
    float minValue = 0, maxValue = 0;
};

struct DefsChannel {
    std::string place;
    std::string mnemo;
    std::optional<std::string> label, unit;
    std::string unitPlace, typePlace;
    CellType type = CellType::Untyped;  // Untyped: not given
    bool anyText = false;               // Float cells stored as written, numbers or not
    std::vector<DefsInterval> legend, zones;
};

struct ChannelDefs {
    std::optional<std::string> name, type;  // type in its canonical case
    std::optional<int> duration;
    std::vector<DefsChannel> channels;
};

// Reads DEFS; throws Failure with FILE:LINE:COLUMN for anything it cannot read as meant.
ChannelDefs ReadChannelDefs(const std::string& path);
// The same for the text of DEFS, named path in messages.
ChannelDefs ParseChannelDefs(const std::string& text, const std::string& path);

// "Measurement", "Calibration" or "Diagnostic" in any case, as canonical; false otherwise.
bool ParseLogType(const std::string& text, std::string& canonical);

}  // namespace quorxmllog
