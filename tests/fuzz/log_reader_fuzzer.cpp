// Fuzzes the reader library through its C interface: the input is a log (the first byte
// chooses how it is cut into reads and how many rows a batch holds). Checked:
//  - no crash, leak or undefined behaviour, whatever the bytes;
//  - what is read (points, refusal and its place, digest, layout) does not depend on how
//    the bytes are cut nor on the batches' size (but for the points given before a refusal,
//    which a smaller batch gives sooner: the ones of the one way begin the other's);
//  - the channels count the points the batches gave; a null text has a value.
#include "QuorXmlReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Source {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint32_t cuts;
};

int64_t QXR_CALL Read(void* context, char* buffer, int64_t size) {
    auto& s = *static_cast<Source*>(context);
    std::size_t n = s.size - s.at;
    if (s.cuts) {
        n = std::min<std::size_t>(n, 1 + s.cuts % 7 * (s.cuts % 3 == 0 ? 61 : 1));
        s.cuts = s.cuts * 1103515245u + 12345u;
    }
    n = std::min<std::size_t>(n, static_cast<std::size_t>(size));
    std::memcpy(buffer, s.data + s.at, n);
    s.at += n;
    return static_cast<int64_t>(n);
}

bool Bit(const void* bitmap, int64_t i) {
    return !bitmap || ((static_cast<const std::uint8_t*>(bitmap)[i >> 3] >> (i & 7)) & 1);
}

// Everything the reader says of the bytes: the points given, and the rest.
struct Said {
    std::string points, rest;
};

Said Summary(const std::uint8_t* data, std::size_t size, std::uint32_t cuts, int64_t rows) {
    Source source{data, size, 0, cuts};
    QxrLog* log = nullptr;
    std::string out;
    int rc = qxr_open_reader(Read, &source, "fuzz.xml", rows, 0, &log);
    std::uint64_t points = 0;
    if (rc == QXR_OK) {
        ArrowArrayStream stream;
        if (qxr_points(log, &stream) != QXR_OK) std::abort();
        ArrowArray batch;
        while (stream.get_next(&stream, &batch) == 0 && batch.release) {
            if (batch.length < 1 || batch.length > rows) std::abort();
            const ArrowArray* value = batch.children[2];
            const ArrowArray* text = batch.children[3];
            const auto* offsets = static_cast<const std::int32_t*>(text->buffers[1]);
            for (int64_t i = 0; i < batch.length; ++i) {
                const bool hasValue = Bit(value->buffers[0], i), hasText = Bit(text->buffers[0], i);
                if (!hasValue && !hasText) std::abort();
                out += std::to_string(static_cast<const std::int32_t*>(batch.children[0]->buffers[1])[i]) + " " +
                       std::to_string(static_cast<const std::int64_t*>(batch.children[1]->buffers[1])[i]) + " ";
                if (hasValue) {
                    float f;
                    std::memcpy(&f, static_cast<const char*>(value->buffers[1]) + 4 * i, 4);
                    out += std::to_string(f);
                }
                out += hasText ? "|" + std::string(static_cast<const char*>(text->buffers[2]) + offsets[i],
                                                   static_cast<std::size_t>(offsets[i + 1] - offsets[i]))
                               : "-";
                out += "\n";
            }
            points += static_cast<std::uint64_t>(batch.length);
            batch.release(&batch);
        }
        stream.release(&stream);
    }
    Said said{out, std::to_string(qxr_status(log)) + ":" + qxr_error(log) + "\n"};
    std::string& rest = said.rest;
    if (qxr_flag(log, QXR_COMPLETE)) {
        std::uint64_t counted = 0;
        for (int64_t c = 0; c < qxr_channel_count(log); ++c) {
            QxrChannelStats stats;
            if (qxr_channel_stats(log, c, &stats) != QXR_OK) std::abort();
            counted += stats.points;
        }
        if (counted != points) std::abort();
        rest += std::string(qxr_sha256(log)) + " " + std::to_string(qxr_flag(log, QXR_LAYOUT_EXACT)) + " " +
                std::to_string(qxr_xml_size(log));
    }
    qxr_close(log);
    return said;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t cuts = data[0] | 1u;
    const int64_t rows = 1 + data[0] % 5;
    const Said whole = Summary(data + 1, size - 1, 0, 65536), cut = Summary(data + 1, size - 1, cuts, rows);
    const bool failed = whole.rest.compare(0, 2, "0:") != 0;
    const bool same = whole.rest == cut.rest && (failed ? cut.points.compare(0, whole.points.size(), whole.points) == 0
                                                        : whole.points == cut.points);
    if (!same) {
        std::fprintf(stderr, "read whole:\n%s%s\nread in pieces:\n%s%s\n", whole.points.c_str(), whole.rest.c_str(),
                     cut.points.c_str(), cut.rest.c_str());
        std::abort();
    }
    return 0;
}
