/*
 * Gathers points into column vectors and hands them over as Arrow arrays that point straight at
 * those vectors. Point appends one row to each column and Full tells the reader when to pause;
 * Export then moves the vectors into shared storage, sets a struct array with four children over
 * them and begins a new batch. Each exported array holds its own reference to that storage, so a
 * column may outlive its batch. Schema describes the same four columns and has to agree with
 * Export in order and types.
 */
#include "reader/point_batches.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace qxl::reader {

// Only one of floats and doubles is filled, as m_doubles says; the other stays empty.
struct PointBatches::Columns {
    std::vector<std::int32_t> channel;
    std::vector<std::int64_t> time;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<std::uint8_t> valueValid, textValid;  // bitmaps, least significant bit first
    // Row i's text runs from offsets[i] to offsets[i + 1], hence one entry more than rows: "12", a
    // null and "abc" give 0, 2, 2, 5.
    std::vector<std::int32_t> offsets{0};
    std::string text;
    std::int64_t valueNulls = 0, textNulls = 0, rows = 0;

    // What an exported batch keeps alive, shared by the batch and its columns.
    ArrowArray children[4];
    ArrowArray* childPointers[4];
    const void* buffers[5][3];
};

namespace {

// Rows must come in order from 0, one call each, since a new byte begins at each multiple of 8.
// Row 10 is bit 2 of the second byte.
void SetBit(std::vector<std::uint8_t>& bits, std::int64_t row, bool on) {
    if ((row & 7) == 0) bits.push_back(0);
    if (on) bits.back() |= static_cast<std::uint8_t>(1u << (row & 7));
}

void Release(ArrowArray* array) {
    if (!array || !array->release) return;
    // A child whose release is null was moved out or released by the consumer, and is left alone.
    for (std::int64_t i = 0; i < array->n_children; ++i)
        if (array->children[i]->release) array->children[i]->release(array->children[i]);
    // Comes after the children: their structs lie in the Columns that this reference may be the
    // last to hold.
    delete static_cast<std::shared_ptr<PointBatches::Columns>*>(array->private_data);
    array->release = nullptr;
}

}  // namespace

PointBatches::PointBatches(std::int64_t rows, bool doubles)
    : m_columns(std::make_unique<Columns>()), m_limit(rows > 0 ? rows : 65536), m_doubles(doubles) {
    Reserve();
}

// A batch's columns sized once for its rows (up to a million: beyond, they grow).
void PointBatches::Reserve() {
    Columns& c = *m_columns;
    const auto rows = static_cast<std::size_t>(std::min<std::int64_t>(m_limit, 1 << 20));
    c.channel.reserve(rows);
    c.time.reserve(rows);
    (m_doubles ? c.doubles.reserve(rows) : c.floats.reserve(rows));
    c.valueValid.reserve(rows / 8 + 1);
    c.textValid.reserve(rows / 8 + 1);
    c.offsets.reserve(rows + 1);
}

// Defined here, where Columns is complete, as the unique_ptr's deleter needs it.
PointBatches::~PointBatches() = default;

// A row has a value, a text or both, never neither. A Float text that "%f" gives back, such as
// 1.500000, is kept as the number alone; 1.5 keeps its text too, so that the original spelling is
// not lost.
void PointBatches::Point(std::uint32_t channel, std::uint32_t time, const char* text, std::size_t size, bool isFloat,
                         bool isNumber, double number, bool givesText) {
    Columns& c = *m_columns;
    const std::int64_t row = c.rows++;
    c.channel.push_back(static_cast<std::int32_t>(channel));
    c.time.push_back(time);
    const bool valueValid = isFloat && isNumber;
    const bool textNull = valueValid && givesText;
    // NaN under a null, for readers of the bare buffers.
    if (m_doubles) c.doubles.push_back(valueValid ? number : std::nan(""));
    else c.floats.push_back(valueValid ? static_cast<float>(number) : std::nanf(""));
    SetBit(c.valueValid, row, valueValid);
    SetBit(c.textValid, row, !textNull);
    if (!valueValid) ++c.valueNulls;
    if (textNull) {
        ++c.textNulls;
    } else {
        c.text.append(text, size);
    }
    // Pushed for a null text too, repeating the last offset, so that the column stays one entry
    // ahead of the rows.
    c.offsets.push_back(static_cast<std::int32_t>(c.text.size()));
}

bool PointBatches::Full() const { return m_columns->rows >= m_limit || m_columns->text.size() >= kTextBytes; }

std::int64_t PointBatches::Rows() const { return m_columns->rows; }

void PointBatches::Export(ArrowArray* out) {
    auto shared = std::make_shared<Columns>();
    // The addresses below are taken after this swap, from the storage the arrays will own.
    std::swap(*shared, *m_columns);
    Columns& c = *shared;
    const std::int64_t rows = c.rows;
    auto fill = [&](ArrowArray& a, int n, std::int64_t nulls) {
        std::memset(&a, 0, sizeof a);
        a.length = rows;
        a.null_count = nulls;
        a.n_buffers = n;
        a.release = Release;
        // One heap-held reference per array, five in all, each deleted by that array's Release.
        a.private_data = new std::shared_ptr<Columns>(shared);
    };
    c.buffers[0][0] = nullptr;
    c.buffers[0][1] = c.channel.data();
    c.buffers[1][0] = nullptr;
    c.buffers[1][1] = c.time.data();
    // Arrow lets the bitmap be absent when the null count is 0.
    c.buffers[2][0] = c.valueNulls ? c.valueValid.data() : nullptr;
    c.buffers[2][1] = m_doubles ? static_cast<const void*>(c.doubles.data()) : c.floats.data();
    c.buffers[3][0] = c.textNulls ? c.textValid.data() : nullptr;
    c.buffers[3][1] = c.offsets.data();
    c.buffers[3][2] = c.text.data();
    c.buffers[4][0] = nullptr;
    const std::int64_t nulls[4] = {0, 0, c.valueNulls, c.textNulls};
    for (int i = 0; i < 4; ++i) {
        // The text column has three buffers (bitmap, offsets, bytes), the others two.
        fill(c.children[i], i == 3 ? 3 : 2, nulls[i]);
        c.children[i].buffers = c.buffers[i];
        c.childPointers[i] = &c.children[i];
    }
    fill(*out, 1, 0);
    out->buffers = c.buffers[4];
    out->n_children = 4;
    out->children = c.childPointers;
    // Point appends only end offsets, so the leading 0 must stand before the first row.
    m_columns->offsets.assign(1, 0);
    Reserve();
}

namespace {

struct SchemaData {
    ArrowSchema children[4];
    ArrowSchema* childPointers[4];
};

void ReleaseSchema(ArrowSchema* schema) {
    if (!schema || !schema->release) return;
    // Children own nothing, so marking them released is enough; it must precede the delete, which
    // frees their structs.
    for (std::int64_t i = 0; i < schema->n_children; ++i) schema->children[i]->release = nullptr;
    delete static_cast<SchemaData*>(schema->private_data);
    schema->release = nullptr;
}

void ReleaseChildSchema(ArrowSchema* schema) { schema->release = nullptr; }

}  // namespace

void PointBatches::Schema(bool doubles, ArrowSchema* out) {
    auto* data = new SchemaData();
    static const char* const kNames[4] = {"channel", "time", "value", "text"};
    // Arrow's codes: int32, int64, float64 or float32, and UTF-8 text with 32-bit offsets. They
    // must match the vectors Export points at.
    const char* formats[4] = {"i", "l", doubles ? "g" : "f", "u"};
    for (int i = 0; i < 4; ++i) {
        ArrowSchema& s = data->children[i];
        std::memset(&s, 0, sizeof s);
        s.format = formats[i];
        s.name = kNames[i];
        s.flags = i >= 2 ? ARROW_FLAG_NULLABLE : 0;
        s.release = ReleaseChildSchema;
        data->childPointers[i] = &s;
    }
    std::memset(out, 0, sizeof *out);
    out->format = "+s";
    out->name = "";
    out->n_children = 4;
    out->children = data->childPointers;
    out->release = ReleaseSchema;
    out->private_data = data;
}

}  // namespace qxl::reader
