// The recovery's C interface: a plan read once, its texts held by the handle, and the good
// points copied on demand. Every export catches at its boundary.
#include "QuorXmlReader.h"

#include "reader/recovery_plan.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace qxl::reader;

// A handle can exist after a failed open, so the caller can still read why it failed. plan stays
// null after a failure and after an open with QXR_RECOVERY_FOLDERS; folders is filled by that
// option or by a NoJournalFailure. The texts handed out by the exports point into this object, so
// they end with qxr_recovery_close, and the error text may also change when a later call fails.
struct QxrRecovery {
    std::unique_ptr<RecoveryPlan> plan;
    std::vector<std::string> folders;
    std::string error, errorFile;
    // Set only from a PlacedFailure; 0 means that the failure has no line or column to show.
    std::int64_t errorLine = 0, errorColumn = 0;
    int status = QXR_OK;
};

namespace {

void Fail(QxrRecovery& r, int status, const std::string& message) {
    r.status = status;
    r.error = message;
}

// Runs body; a failure becomes the handle's status, message and place, and the code returned.
template <class Body>
int Guard(QxrRecovery& r, Body body) {
    // An exception must not cross the C boundary. NoJournalFailure and PlacedFailure derive from
    // Failure, so their handlers stand before its own; the other way round, the folders and the
    // place would be lost.
    try {
        body();
        return QXR_OK;
    } catch (const NoJournalFailure& e) {
        r.folders = e.folders;
        Fail(r, QXR_ERR_NO_JOURNAL, e.what());
    } catch (const PlacedFailure& e) {
        r.errorFile = e.file;
        r.errorLine = static_cast<std::int64_t>(e.line);
        r.errorColumn = static_cast<std::int64_t>(e.column);
        Fail(r, e.line ? QXR_ERR_FORMAT : QXR_ERR_IO, e.what());
    } catch (const Failure& e) {
        Fail(r, QXR_ERR_IO, e.what());
    } catch (const std::bad_alloc&) {
        Fail(r, QXR_ERR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        Fail(r, QXR_ERR_INTERNAL, std::string("internal error: ") + e.what());
    } catch (...) {
        Fail(r, QXR_ERR_INTERNAL, "internal error");
    }
    // Reached only from a handler, after Fail has set the status. Success returns earlier and
    // leaves the handle's recorded status as it was.
    return r.status;
}

// Null covers a null handle, a failed open and a folders-only open alike, so the getters need one
// test for all three.
const RecoveryPlan* PlanOf(const QxrRecovery* r) { return r ? r->plan.get() : nullptr; }

const RecoveryChannel* ChannelOf(const QxrRecovery* r, std::int64_t channel) {
    const RecoveryPlan* plan = PlanOf(r);
    // With 3 channels, 0 to 2 pass, while -1 and 3 give null.
    if (!plan || channel < 0 || static_cast<std::uint64_t>(channel) >= plan->Channels().size()) return nullptr;
    return &plan->Channels()[static_cast<std::size_t>(channel)];
}

const JournalEntry* EntryOf(const std::vector<JournalEntry>& entries, std::int64_t entry) {
    if (entry < 0 || static_cast<std::uint64_t>(entry) >= entries.size()) return nullptr;
    return &entries[static_cast<std::size_t>(entry)];
}

// A record's value by the interface's field number, through the record's own order.
const char* Value(const JournalEntry* entry, int field, std::initializer_list<int> order) {
    // order maps the interface's field to a position in values: with {1, 2, 4, 3}, field 2 reads
    // values[4], and field 4 gives null. Only field is checked here, so each list must hold
    // positions that its kind of record really has.
    if (!entry || field < 0 || static_cast<std::size_t>(field) >= order.size()) return nullptr;
    return entry->values[static_cast<std::size_t>(order.begin()[field])].c_str();
}

const char* Text(const std::vector<std::string>& texts, std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= texts.size()) return nullptr;
    return texts[static_cast<std::size_t>(index)].c_str();
}

}  // namespace

extern "C" {

QXR_API int QXR_CALL qxr_recovery_open(const char* dir, unsigned options, QxrRecovery** recovery) {
    // Without a place to store the handle there is nothing to report through, so only the code
    // tells of it.
    if (!recovery) return QXR_ERR_ARGUMENT;
    *recovery = nullptr;
    // This allocation is outside Guard, so it must not throw. When it fails, the caller's pointer
    // is already null and QXR_ERR_MEMORY is the sole report.
    QxrRecovery* made = new (std::nothrow) QxrRecovery;
    if (!made) return QXR_ERR_MEMORY;
    *recovery = made;
    // The handle has been given out by now, so the caller must close it even though this open
    // fails.
    if (!dir) {
        Fail(*made, QXR_ERR_ARGUMENT, "no folder");
        return made->status;
    }
    // Opening the folder and building the plan both throw on failure. The plan is assigned only
    // once its constructor has read the journal and scanned the point files, so no half-read plan
    // is ever visible.
    return Guard(*made, [&] {
        auto folder = std::make_unique<SourceDirectory>(dir, Names::Utf8);
        // This choice only lists the sub-folders that hold a journal. No plan is made, so the
        // plan's getters then answer 0 or null.
        if (options & QXR_RECOVERY_FOLDERS)
            made->folders = folder->FoldersHolding(kPlainJournal);
        else
            made->plan = std::make_unique<RecoveryPlan>(std::move(folder), dir);
    });
}

// A null handle is allowed, since deleting null does nothing.
QXR_API void QXR_CALL qxr_recovery_close(QxrRecovery* recovery) { delete recovery; }

// The fixed text serves a caller whose open gave no handle. A handle without a failure gives an
// empty string.
QXR_API const char* QXR_CALL qxr_recovery_error(const QxrRecovery* recovery) {
    return recovery ? recovery->error.c_str() : "no recovery";
}

// Holds the last failure recorded by open or by a point copy; a bad index passed to a getter isn't
// recorded.
QXR_API int QXR_CALL qxr_recovery_status(const QxrRecovery* recovery) {
    return recovery ? recovery->status : QXR_ERR_ARGUMENT;
}

// line and column may each be null when not wanted. The file is an empty string, not null, when no
// place was recorded.
QXR_API const char* QXR_CALL qxr_recovery_error_place(const QxrRecovery* recovery, int64_t* line, int64_t* column) {
    if (line) *line = recovery ? recovery->errorLine : 0;
    if (column) *column = recovery ? recovery->errorColumn : 0;
    return recovery ? recovery->errorFile.c_str() : "";
}

QXR_API int64_t QXR_CALL qxr_recovery_folder_count(const QxrRecovery* recovery) {
    return recovery ? static_cast<int64_t>(recovery->folders.size()) : 0;
}

QXR_API const char* QXR_CALL qxr_recovery_folder(const QxrRecovery* recovery, int64_t index) {
    return recovery ? Text(recovery->folders, index) : nullptr;
}

QXR_API const char* QXR_CALL qxr_recovery_journal(const QxrRecovery* recovery) {
    const RecoveryPlan* plan = PlanOf(recovery);
    return plan ? plan->JournalName().c_str() : nullptr;
}

// The log record is already in the interface's order, so the mapping is one to one: Name, Type,
// Duration.
QXR_API const char* QXR_CALL qxr_recovery_header(const QxrRecovery* recovery, int field) {
    const RecoveryPlan* plan = PlanOf(recovery);
    return plan ? Value(&plan->Log(), field, {0, 1, 2}) : nullptr;
}

QXR_API int64_t QXR_CALL qxr_recovery_channel_count(const QxrRecovery* recovery) {
    const RecoveryPlan* plan = PlanOf(recovery);
    return plan ? static_cast<int64_t>(plan->Channels().size()) : 0;
}

QXR_API const char* QXR_CALL qxr_recovery_channel_text(const QxrRecovery* recovery, int64_t channel, int field) {
    const RecoveryChannel* c = ChannelOf(recovery, channel);
    return c ? Value(&c->declaration, field, {0, 1, 2, 3, 4}) : nullptr;
}

QXR_API int64_t QXR_CALL qxr_recovery_legend_count(const QxrRecovery* recovery, int64_t channel) {
    const RecoveryChannel* c = ChannelOf(recovery, channel);
    return c ? static_cast<int64_t>(c->legend.size()) : 0;
}

// Legend records hold Channel, Label, Max, Min; zones Channel, Id, Label, Max, Min.
QXR_API const char* QXR_CALL qxr_recovery_legend_text(const QxrRecovery* recovery, int64_t channel, int64_t entry,
                                                      int field) {
    // The interface's order is Label, Min, Max: field 1 reads values[3] and field 2 reads
    // values[2]. The Channel value at 0 isn't offered, as the caller already chose the channel.
    const RecoveryChannel* c = ChannelOf(recovery, channel);
    return c ? Value(EntryOf(c->legend, entry), field, {1, 3, 2}) : nullptr;
}

QXR_API int64_t QXR_CALL qxr_recovery_zone_count(const QxrRecovery* recovery, int64_t channel) {
    const RecoveryChannel* c = ChannelOf(recovery, channel);
    return c ? static_cast<int64_t>(c->zones.size()) : 0;
}

QXR_API const char* QXR_CALL qxr_recovery_zone_text(const QxrRecovery* recovery, int64_t channel, int64_t zone,
                                                    int field) {
    // Fields are Id, Label, Min, Max, so Min and Max change places here as well. A zone index out
    // of range becomes a null entry, which Value turns into null.
    const RecoveryChannel* c = ChannelOf(recovery, channel);
    return c ? Value(EntryOf(c->zones, zone), field, {1, 2, 4, 3}) : nullptr;
}

QXR_API int64_t QXR_CALL qxr_recovery_duration_count(const QxrRecovery* recovery) {
    const RecoveryPlan* plan = PlanOf(recovery);
    return plan ? static_cast<int64_t>(plan->Durations().size()) : 0;
}

QXR_API const char* QXR_CALL qxr_recovery_duration(const QxrRecovery* recovery, int64_t index) {
    const RecoveryPlan* plan = PlanOf(recovery);
    return plan ? Value(EntryOf(plan->Durations(), index), 0, {0}) : nullptr;
}

QXR_API int64_t QXR_CALL qxr_recovery_final_count(const QxrRecovery* recovery) {
    const RecoveryPlan* plan = PlanOf(recovery);
    return plan ? static_cast<int64_t>(plan->Finals().size()) : 0;
}

QXR_API const char* QXR_CALL qxr_recovery_final(const QxrRecovery* recovery, int64_t index) {
    const RecoveryPlan* plan = PlanOf(recovery);
    return plan ? Text(plan->Finals(), index) : nullptr;
}

// Gives the journal line of a record, or 0 when there is no plan, no such record or an unknown
// what. channel counts only for the channel, legend and zone cases; entry only for legend, zone
// and duration.
QXR_API int64_t QXR_CALL qxr_recovery_line(const QxrRecovery* recovery, int what, int64_t channel, int64_t entry) {
    const RecoveryPlan* plan = PlanOf(recovery);
    if (!plan) return 0;
    const JournalEntry* e = nullptr;
    const RecoveryChannel* c = ChannelOf(recovery, channel);
    switch (what) {
    case QXR_LINE_LOG: e = &plan->Log(); break;
    case QXR_LINE_CHANNEL: e = c ? &c->declaration : nullptr; break;
    case QXR_LINE_LEGEND: e = c ? EntryOf(c->legend, entry) : nullptr; break;
    case QXR_LINE_ZONE: e = c ? EntryOf(c->zones, entry) : nullptr; break;
    case QXR_LINE_DURATION: e = EntryOf(plan->Durations(), entry); break;
    default: break;
    }
    return e ? static_cast<int64_t>(e->line) : 0;
}

QXR_API int QXR_CALL qxr_recovery_point_file(const QxrRecovery* recovery, int64_t channel, QxrPointFile* file) {
    const RecoveryChannel* c = ChannelOf(recovery, channel);
    // The handle is const here, so this error is returned but not recorded in it.
    if (!c || !file) return QXR_ERR_ARGUMENT;
    const PointFileCheck& p = c->points;
    file->present = p.present;
    file->good_bytes = p.goodBytes;
    file->points = p.points;
    file->torn = p.torn;
    file->fault_line = p.faultLine;
    file->fault_column = p.faultColumn;
    return QXR_OK;
}

// For a valid channel, fault and why are empty strings when its lines are good; null means a bad
// channel or an unknown field.
QXR_API const char* QXR_CALL qxr_recovery_point_text(const QxrRecovery* recovery, int64_t channel, int field) {
    const RecoveryChannel* c = ChannelOf(recovery, channel);
    if (!c) return nullptr;
    switch (field) {
    case QXR_POINT_NAME: return c->points.name.c_str();
    case QXR_POINT_FAULT: return c->points.fault.c_str();
    case QXR_POINT_WHY: return c->points.why.c_str();
    default: return nullptr;
    }
}

QXR_API int64_t QXR_CALL qxr_recovery_torn(const QxrRecovery* recovery) {
    const RecoveryPlan* plan = PlanOf(recovery);
    return plan ? static_cast<int64_t>(plan->Torn()) : 0;
}

QXR_API int QXR_CALL qxr_recovery_copy_points(QxrRecovery* recovery, int64_t channel, QxrWriteFunction write,
                                              void* context) {
    // ChannelOf also refuses a null handle and one without a plan, which the dereferences below
    // rely on.
    if (!ChannelOf(recovery, channel) || !write) return QXR_ERR_ARGUMENT;
    QxrRecovery& r = *recovery;
    const std::string& path = r.plan->Channels()[static_cast<std::size_t>(channel)].points.path;
    return Guard(r, [&] {
        r.plan->CopyPoints(static_cast<std::size_t>(channel), [&](const char* data, std::size_t size) {
            // Any count other than the full size is a failure. The exception passes through
            // CopyPoints to Guard and becomes QXR_ERR_IO. Blocks written earlier aren't taken
            // back, so after an error the caller may hold a partial copy.
            const auto n = static_cast<int64_t>(size);
            if (write(context, data, n) != n)
                throw Failure(kExitFailure, Printable(path) + ": its points could not be written into the copy");
        });
    });
}

}  // extern "C"
