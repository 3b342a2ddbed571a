// One wireline frame put together from bytes as they arrive: first the
// header, then the payload. The payload grows only with the bytes that have
// come, never to the length the header announces, so a peer that announces
// a large frame and sends little of it holds little memory. A caller reads
// at most wanted() bytes at a time (never past the frame) and hands them to
// add(); once the header is in it may look at the announced length and
// decide to skip the payload (count it without storing it) instead.
#ifndef ZXPROTOCOL_FRAME_ASSEMBLER_H
#define ZXPROTOCOL_FRAME_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/wireline.h"

namespace zxprotocol {

class FrameAssembler {
public:
    // The most wanted() asks for at once: the payload grows by no more
    // than this beyond what has arrived.
    static constexpr std::size_t largestRead = 64u << 10;

    enum class Stage {
        header,     // the header is not all in yet
        payload,    // the header is in and checked; payload bytes are due
        complete,   // the whole frame is in: take() it
        malformed,  // the header is not one of ours: reason() says why
    };

    Stage stage() const noexcept { return stage_; }
    // How many bytes to read next: the rest of the header, or of the
    // payload up to largestRead; 0 once complete or malformed.
    std::size_t wanted() const noexcept;
    // Takes bytes read from the peer; more than wanted() is a caller's
    // error and is refused (nothing taken, false). Returns false only then;
    // a malformed header shows in stage().
    bool add(std::string_view bytes);

    // Whether any byte of the current frame has arrived.
    bool started() const noexcept { return headerBytes_ > 0; }
    // Once the header is in: the frame's type and the payload length it
    // announces.
    FrameType type() const noexcept { return frame_.type; }
    std::size_t announcedPayload() const noexcept { return announced_; }
    std::size_t payloadReceived() const noexcept { return received_; }
    // The payload bytes kept so far.
    const std::string& payload() const noexcept { return frame_.payload; }
    // Reads past the payload from here on: its bytes are counted, not kept.
    void skipPayload();
    bool skipping() const noexcept { return skipping_; }
    const std::string& reason() const noexcept { return reason_; }

    // The complete frame (its payload empty when skipped); the assembler
    // starts over for the next one.
    Frame take();
    void reset();

private:
    void headerDone();

    Stage stage_ = Stage::header;
    unsigned char header_[frameHeaderSize] = {};
    std::size_t headerBytes_ = 0;
    std::size_t announced_ = 0;
    std::size_t received_ = 0;
    bool skipping_ = false;
    Frame frame_;
    std::string reason_;
};

}  // namespace zxprotocol

#endif
