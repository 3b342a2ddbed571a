// The byte streams the JSON codec hands RapidJSON: a body read in place,
// bounded by its end, and a reply written straight into the std::string
// that is returned. Both scan the runs of plain text inside a string 16
// bytes at a time where the CPU has SSE2 (every x86-64 does), and byte by
// byte elsewhere.
//
// The scans are our own: the packaged library's vectorized string scans
// take the bytes 0x1A to 0x1F for ordinary ones, so its writer would send
// them raw (which is not JSON) and its reader would accept them raw. Its
// whitespace scan is right and is used as it is. Include this header in one
// file only (json_codec.cpp): it specializes RapidJSON's templates for
// these streams.
#ifndef ZXPROTOCOL_JSON_STREAMS_H
#define ZXPROTOCOL_JSON_STREAMS_H

// Before any RapidJSON header: its configuration header turns the SIMD
// code on only when it sees RAPIDJSON_SSE2.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#if defined(RAPIDJSON_RAPIDJSON_H_)
#error "include protocol/json_streams.h before any RapidJSON header"
#endif
#define RAPIDJSON_SSE2
#endif

#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zxprotocol {

// A byte a JSON string cannot hold as itself: the quote, the backslash and
// the control bytes below 0x20.
inline bool stopsPlainText(char byte) noexcept {
    return byte == '"' || byte == '\\' || static_cast<unsigned char>(byte) < 0x20;
}

// The first byte of [from, end) that stops a run of plain text; end when
// there is none. Never reads outside [from, end).
inline const char* endOfPlainText(const char* from, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end - from >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        // Unsigned: max(byte, 0x1F) == 0x1F exactly when byte <= 0x1F.
        __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
        __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                     control);
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) return from + __builtin_ctz(mask);
        from += 16;
    }
#endif
    while (from != end && !stopsPlainText(*from)) ++from;
    return from;
}

// The body as RapidJSON reads it: like its MemoryStream, a NUL byte is
// what it reads at the end (so a NUL inside the body ends the read early,
// which the codec checks).
class BodyStream {
public:
    using Ch = char;

    BodyStream(const char* data, std::size_t size) noexcept : next_(data), begin_(data), end_(data + size) {}

    Ch Peek() const noexcept { return next_ == end_ ? '\0' : *next_; }
    Ch Take() noexcept { return next_ == end_ ? '\0' : *next_++; }
    std::size_t Tell() const noexcept { return static_cast<std::size_t>(next_ - begin_); }

    // Never written to; RapidJSON's stream concept asks for these.
    Ch* PutBegin() noexcept { return nullptr; }
    void Put(Ch) noexcept {}
    void Flush() noexcept {}
    std::size_t PutEnd(Ch*) noexcept { return 0; }

    const char* next_;
    const char* begin_;
    const char* end_;
};

// The encoded text, written into the string it is returned as (no copy at
// the end). The room is grown ahead of each write RapidJSON reserves.
class TextOutput {
public:
    using Ch = char;

    explicit TextOutput(std::size_t expectedBytes) { text_.resize(std::max<std::size_t>(expectedBytes, 64)); }

    void Put(Ch byte) {
        Reserve(1);
        text_[used_++] = byte;
    }
    void PutUnsafe(Ch byte) noexcept { text_[used_++] = byte; }
    // Room for count more bytes, handed out to be filled.
    char* PushUnsafe(std::size_t count) noexcept {
        char* at = text_.data() + used_;
        used_ += count;
        return at;
    }
    void Reserve(std::size_t count) {
        if (text_.size() - used_ < count) text_.resize(std::max(text_.size() * 2, used_ + count));
    }
    void Flush() noexcept {}

    std::string take() {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    std::string text_;
    std::size_t used_ = 0;
};

}  // namespace zxprotocol

namespace rapidjson {

using CodecReader = GenericReader<UTF8<>, UTF8<>, CrtAllocator>;

// Whitespace between tokens: the library's scan, bounded by the body's end.
template <>
inline void SkipWhitespace(zxprotocol::BodyStream& stream) {
#ifdef RAPIDJSON_SIMD
    stream.next_ = SkipWhitespace_SIMD(stream.next_, stream.end_);
#else
    stream.next_ = SkipWhitespace(stream.next_, stream.end_);
#endif
}

// A string's plain run, copied to the reader's stack at once; the reader
// goes on byte by byte from the byte that stopped it.
template <>
template <>
inline void CodecReader::ScanCopyUnescapedString<zxprotocol::BodyStream, CodecReader::StackStream<char>>(
    zxprotocol::BodyStream& stream, StackStream<char>& out) {
    const char* stop = zxprotocol::endOfPlainText(stream.next_, stream.end_);
    auto length = static_cast<SizeType>(stop - stream.next_);
    if (length > 0) std::memcpy(out.Push(length), stream.next_, length);
    stream.next_ = stop;
}

template <>
inline void PutReserve(zxprotocol::TextOutput& out, std::size_t count) {
    out.Reserve(count);
}

template <>
inline void PutUnsafe(zxprotocol::TextOutput& out, char byte) {
    out.PutUnsafe(byte);
}

// A text's plain run, written at once (the writer has reserved room for the
// whole text escaped); true while bytes are left for the writer to escape.
template <>
inline bool Writer<zxprotocol::TextOutput>::ScanWriteUnescapedString(StringStream& text, std::size_t length) {
    const char* end = text.head_ + length;
    const char* stop = zxprotocol::endOfPlainText(text.src_, end);
    auto plain = static_cast<std::size_t>(stop - text.src_);
    if (plain > 0) std::memcpy(os_->PushUnsafe(plain), text.src_, plain);
    text.src_ = stop;
    return stop != end;
}

}  // namespace rapidjson

#endif
