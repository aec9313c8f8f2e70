// Fuzzes record's CSV rows and header cells. The first byte chooses the delimiter, a limit of
// cells and the size of the reads. Checked beyond ASan and UBSan: the rows, or the failure
// with its place, are the same whatever the size of the reads; a failure names in.csv:LINE:
// COLUMN; every cell of a first row reads as a header cell or gives a reason.
#include "../tool/memory_input.h"
#include "options/failures.h"
#include "record/csv_header.h"
#include "record/csv_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::vector<std::string>> rows;
    std::string failure;
    bool operator==(const Outcome& o) const { return rows == o.rows && failure == o.failure; }
};

Outcome Read(const std::string& bytes, std::size_t chunk, char delimiter, std::size_t limit) {
    qxl::test::MemoryInput input(bytes, chunk);
    quorxmllog::CsvReader reader(input, "in.csv", delimiter);
    if (limit) reader.LimitCells(limit);
    Outcome out;
    std::vector<std::string> cells;
    try {
        while (reader.Next(cells)) out.rows.push_back(cells);
    } catch (const quorxmllog::Failure& f) {
        out.failure = f.what();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char delimiter = ",;\t|"[data[0] & 3];
    const std::size_t limit = (data[0] >> 2) & 7;
    const std::size_t chunk = 1 + (data[0] >> 5);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome whole = Read(bytes, 1 << 16, delimiter, limit);
    if (!(Read(bytes, chunk, delimiter, limit) == whole)) {
        std::fprintf(stderr, "reads of %zu bytes give other rows than whole reads\n", chunk);
        std::abort();
    }
    if (!whole.failure.empty() && whole.failure.rfind("in.csv:", 0) != 0) {
        std::fprintf(stderr, "a failure without its place: %s\n", whole.failure.c_str());
        std::abort();
    }
    if (!whole.rows.empty())
        for (const std::string& text : whole.rows[0]) {
            quorxmllog::HeaderCell cell;
            const std::string reason = quorxmllog::ParseHeaderCell(text, cell);
            if (reason.empty() && cell.type == quorxmllog::CellType::Untyped && cell.mnemo.empty()) {
                std::fprintf(stderr, "an untyped header cell without a name passed\n");
                std::abort();
            }
        }
    return 0;
}
