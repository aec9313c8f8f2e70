// The points as Arrow record batches: columns filled as the reader goes, handed over
// whole through the Arrow C data interface.
#pragma once

#include "QuorXmlReader.h"
#include "reader/log_reader.h"

#include <cstdint>
#include <memory>

namespace qxl::reader {

class PointBatches : public PointSink {
public:
    // A batch ends at rows points, or once its texts hold kTextBytes.
    static constexpr std::size_t kTextBytes = 16u << 20;
    PointBatches(std::int64_t rows, bool doubles);
    ~PointBatches() override;

    void Point(std::uint32_t channel, std::uint32_t time, const char* text, std::size_t size, bool isFloat,
               bool isNumber, double number, bool givesText) override;
    bool Doubles() const override { return m_doubles; }
    bool Full() const override;
    std::int64_t Rows() const;
    // Moves the batch into out (a struct array of the four columns) and begins another.
    void Export(ArrowArray* out);
    // The batches' schema, into out.
    static void Schema(bool doubles, ArrowSchema* out);

    struct Columns;  // what a batch holds; shared by the batch and its columns once exported

private:
    void Reserve();
    std::unique_ptr<Columns> m_columns;
    std::int64_t m_limit;
    bool m_doubles;
};

}  // namespace qxl::reader
