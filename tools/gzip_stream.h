// A gzip stream (RFC 1952, one member) made piece by piece, for an output
// written as it comes.
//
// Every piece is compressed and then flushed to a byte boundary (zlib's
// sync flush), so that the bytes made so far decode to every piece so far:
// an output cut right after a piece can still be ended as a whole stream,
// by endingAfter, holding exactly the pieces before the cut. The dictionary
// is kept across pieces, so the flushes cost a few bytes each, not the
// compression. The level is zlib's default (6), the gzip tool's own.
#ifndef ZXRUN_GZIP_STREAM_H
#define ZXRUN_GZIP_STREAM_H

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zxrun {

class GzipStream {
public:
    // What a trailer holds of the data so far: their CRC-32 and length.
    struct Mark {
        uint32_t crc = 0;
        uint64_t bytes = 0;
    };

    // std::bad_alloc when zlib has no memory for its state.
    GzipStream();
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // text compressed and flushed onto out (the stream's header first).
    void appendPiece(std::string_view text, std::string& out);
    // text compressed onto out, then the end of the stream. Nothing may follow.
    void appendEnd(std::string_view text, std::string& out);
    // The data so far, after the last piece.
    Mark mark() const noexcept { return mark_; }

    // What ends a stream cut right after the piece whose mark is given: an
    // empty final block and the trailer.
    static std::string endingAfter(Mark mark);

private:
    void deflateOnto(std::string_view text, int flush, std::string& out);

    z_stream stream_{};
    Mark mark_;
};

}  // namespace zxrun

#endif
