/*
 * Turns a TOML definitions text into a ChannelDefs, or throws a Failure that names the place of
 * the first problem. ReadChannelDefs loads the file under a size limit and hands its text to
 * ParseChannelDefs, which runs a guard, parses, and lets a DefsReader walk the tree from Read
 * through Channel and Intervals to Bounds. The reader's only state is the file's name, used to
 * build places. What it returns consists of copied strings and numbers, so nothing in it refers to
 * the parsed tree.
 */
#include "record/channel_defs.h"

#include "files/files.h"
#include "options/failures.h"
#include "record/toml_guard.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#define TOML_ENABLE_WINDOWS_COMPAT 0  // no <windows.h>: paths and texts stay narrow
#include <toml++/toml.h>

namespace quorxmllog {

namespace {

class DefsReader {
public:
    explicit DefsReader(std::string file) : m_file(std::move(file)) {}

    // Builds FILE:LINE:COLUMN as an ordinary string, because the results keep such places after
    // the parsed tree has been destroyed.
    std::string Place(const toml::source_region& where) const {
        return Printable(m_file) + ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column);
    }
    // Never returns, so callers may use a pointer or optional straight after a test that ends in
    // Fail.
    [[noreturn]] void Fail(const toml::source_region& where, const std::string& message) const {
        throw Failure(kExitFailure, Place(where) + ": " + message);
    }

    // Every key of table is one of known, so that a misspelt key is an error, not ignored.
    void OnlyKeys(const toml::table& table, std::initializer_list<const char*> known, const std::string& what) const {
        for (auto&& [key, node] : table) {
            bool found = false;
            for (const char* k : known) found = found || key.str() == k;
            if (found) continue;
            std::string list;
            for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
            // Points at the key, not its value, and lists what is allowed: for a key "mn" in a
            // legend interval the message ends in unknown key "mn" (label, min, max).
            Fail(key.source(), what + ": unknown key \"" + Printable(std::string(key.str())) + "\" (" + list + ")");
        }
    }

    // An absent key gives nullopt, while an empty text is a value like any other. A value of
    // another type fails instead of passing for absent.
    std::optional<std::string> Text(const toml::table& table, const char* key, const std::string& what) const {
        const toml::node* node = table.get(key);
        if (!node) return std::nullopt;
        const auto* text = node->as_string();
        if (!text) Fail(node->source(), what + ": " + key + " must be a text in quotes");
        const std::string& value = text->get();
        if (value.find('\0') != std::string::npos) Fail(node->source(), what + ": " + key + " holds a NUL character");
        return value;
    }

    // The caller passes where, normally the enclosing table, since a missing key has no position
    // of its own. An empty text counts as present.
    std::string RequiredText(const toml::table& table, const char* key, const std::string& what,
                             const toml::source_region& where) const {
        auto value = Text(table, key, what);
        if (!value) Fail(where, what + ": " + key + " is missing");
        return *value;
    }

    // min and max of a legend interval or a zone.
    void Bounds(const toml::table& table, const std::string& what, DefsInterval& interval) const {
        const toml::node* min = table.get("min");
        const toml::node* max = table.get("max");
        // When both are missing, min is the one named.
        if (!min || !max) Fail(table.source(), what + ": " + (min ? "max" : "min") + " is missing");
        if (min->is_string() && max->is_string()) {
            // Text cannot give nullopt here, as both nodes were just found to be strings; it is
            // called for its NUL check.
            interval.minText = *Text(table, "min", what);
            interval.maxText = *Text(table, "max", what);
        } else if (min->is_number() && max->is_number()) {
            interval.numbers = true;
            interval.minValue = Float(*min, what + ": min");
            interval.maxValue = Float(*max, what + ": max");
        } else {
            Fail(table.source(), what + ": min and max must be both texts (kept as written) or both numbers");
        }
    }

    // The node must be an integer or a floating-point number, which Bounds has checked; for
    // another type the pointer used here would be null.
    float Float(const toml::node& node, const std::string& what) const {
        double value =
            node.is_integer() ? static_cast<double>(node.as_integer()->get()) : node.as_floating_point()->get();
        // The test comes before the cast because converting a finite double beyond float's range
        // is undefined. So 1e39 is refused, while inf and nan pass. Precision may still be lost:
        // the integer 16777217 becomes 16777216.
        if (std::isfinite(value) && std::fabs(value) > 3.4028234663852886e38)
            Fail(node.source(), what + " is beyond the range of a 32-bit float (write it as a text)");
        return static_cast<float>(value);
    }

    // Null means that the key is absent, which callers treat as an empty list; a value that is no
    // list fails.
    const toml::array* Array(const toml::table& table, const char* key, const std::string& what) const {
        const toml::node* node = table.get(key);
        if (!node) return nullptr;
        if (!node->is_array()) Fail(node->source(), what + ": " + key + " must be a list of tables");
        return node->as_array();
    }

    // Reads both kinds of list. Only zones have an id: it is required there, and in a legend
    // interval it is refused as an unknown key.
    std::vector<DefsInterval> Intervals(const toml::table& channel, const char* key, const std::string& what,
                                        bool zones) const {
        std::vector<DefsInterval> out;
        const toml::array* list = Array(channel, key, what);
        if (!list) return out;
        for (const toml::node& item : *list) {
            const toml::table* table = item.as_table();
            std::string itemWhat = what + " " + (zones ? "zone" : "legend interval");
            // A TOML array may mix types, so being a list says nothing about its items.
            if (!table)
                Fail(item.source(), itemWhat + " must be a table such as { label = \"...\", min = ..., max = ... }");
            if (zones)
                OnlyKeys(*table, {"id", "label", "min", "max"}, itemWhat);
            else
                OnlyKeys(*table, {"label", "min", "max"}, itemWhat);
            DefsInterval interval;
            interval.place = Place(table->source());
            if (zones) interval.id = RequiredText(*table, "id", itemWhat, table->source());
            interval.label = RequiredText(*table, "label", itemWhat, table->source());
            Bounds(*table, itemWhat, interval);
            out.push_back(std::move(interval));
        }
        return out;
    }

    DefsChannel Channel(const toml::table& table) const {
        DefsChannel c;
        c.place = Place(table.source());
        OnlyKeys(table, {"mnemo", "label", "unit", "type", "any_text", "legend", "zones"}, "channel");
        c.mnemo = RequiredText(table, "mnemo", "channel", table.source());
        // From here on messages name the channel by its mnemo; earlier ones can only say
        // "channel", which is why mnemo is read before the other values.
        const std::string what = "channel \"" + Printable(c.mnemo) + "\"";
        c.label = Text(table, "label", what);
        c.unit = Text(table, "unit", what);
        if (const toml::node* unit = table.get("unit")) c.unitPlace = Place(unit->source());
        // Without a type, c.type stays Untyped and typePlace stays empty.
        if (auto type = Text(table, "type", what)) {
            const toml::node* node = table.get("type");
            c.typePlace = Place(node->source());
            if (!ParseCellType(*type, c.type))
                Fail(node->source(), what + ": unknown type \"" + Printable(*type) + "\" (Float or String)");
        }
        if (const toml::node* any = table.get("any_text")) {
            if (!any->is_boolean()) Fail(any->source(), what + ": any_text must be true or false");
            c.anyText = any->as_boolean()->get();
            // Needs c.type, so type has to be read before any_text. A channel with no type given
            // passes, and so does any_text = false on a String channel.
            if (c.anyText && c.type == CellType::String)
                Fail(any->source(), what + ": any_text is for a Float channel");
        }
        c.legend = Intervals(table, "legend", what, false);
        c.zones = Intervals(table, "zones", what, true);
        return c;
    }

    // Both top-level keys are optional: an empty file gives a ChannelDefs with no header values
    // and no channels.
    ChannelDefs Read(const toml::table& root) const {
        ChannelDefs defs;
        OnlyKeys(root, {"log", "channel"}, "the file");
        if (const toml::node* node = root.get("log")) {
            const toml::table* log = node->as_table();
            if (!log) Fail(node->source(), "log must be a table ([log])");
            OnlyKeys(*log, {"name", "type", "duration"}, "[log]");
            defs.name = Text(*log, "name", "[log]");
            if (auto type = Text(*log, "type", "[log]")) {
                std::string canonical;
                if (!ParseLogType(*type, canonical))
                    Fail(log->get("type")->source(),
                         "[log]: unknown type \"" + Printable(*type) + "\" (Measurement, Calibration or Diagnostic)");
                defs.type = canonical;
            }
            if (const toml::node* duration = log->get("duration")) {
                const auto* value = duration->as_integer();
                // The range is tested on TOML's 64-bit integer, before the cast to int could
                // change it. A value such as 3.0 is a float, not an integer, and fails too.
                if (!value || value->get() < 1 || value->get() > 2147483647)
                    Fail(duration->source(), "[log]: duration must be an integer from 1 to 2147483647");
                defs.duration = static_cast<int>(value->get());
            }
        }
        if (const toml::node* node = root.get("channel")) {
            const toml::array* list = node->as_array();
            // Catches [channel] in single brackets, which TOML reads as one table. A list of other
            // things, such as channel = [1], gets past this and fails at its first item.
            if (!list) Fail(node->source(), "channel must be a list of tables ([[channel]])");
            for (const toml::node& item : *list) {
                const toml::table* table = item.as_table();
                if (!table) Fail(item.source(), "channel must be a list of tables ([[channel]])");
                defs.channels.push_back(Channel(*table));
            }
        }
        return defs;
    }

private:
    std::string m_file;
};

}  // namespace

// On false, canonical is left as it was.
bool ParseLogType(const std::string& text, std::string& canonical) {
    for (const char* type : {"Measurement", "Calibration", "Diagnostic"}) {
        if (text.size() != std::strlen(type)) continue;
        bool same = true;
        // Setting bit 0x20 turns an ASCII capital into its small letter. The type names are all
        // letters, so no character but the same letter in either case can match. The size test
        // above keeps type[i] inside the name.
        for (std::size_t i = 0; same && i < text.size(); ++i) same = (text[i] | 0x20) == (type[i] | 0x20);
        if (same) {
            canonical = type;
            return true;
        }
    }
    return false;
}

// Their parsed tree costs many times the text: far above what 100,000 channels need.
constexpr std::uint64_t kDefsLimit = 16ull << 20;

ChannelDefs ReadChannelDefs(const std::string& path) {
    return ParseChannelDefs(ReadSmallInput(path, kDefsLimit, "a definitions file"), path);
}

ChannelDefs ParseChannelDefs(const std::string& text, const std::string& path) {
    // The guard works on the raw text, so it has to run before toml::parse builds a tree from it.
    GuardTomlText(text, path);
    DefsReader reader(path);
    try {
        return reader.Read(toml::parse(text, path));
    } catch (const toml::parse_error& e) {
        // Gives syntax errors the same FILE:LINE:COLUMN form as the reader's own. As Fail never
        // returns, this path needs no return value.
        reader.Fail(e.source(), Printable(std::string(e.description())));
    }
}

}  // namespace quorxmllog
