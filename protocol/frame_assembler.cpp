/*
 * Collects a frame in stages: add() fills the header, headerDone() checks it and moves on to the
 * payload, and the last payload byte completes the frame. After a malformed header nothing more is
 * wanted until reset().
 */
#include "protocol/frame_assembler.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zxprotocol {

std::size_t FrameAssembler::wanted() const noexcept {
    switch (stage_) {
        case Stage::header: return frameHeaderSize - headerBytes_;
        case Stage::payload: return std::min(announced_ - received_, largestRead);
        case Stage::complete:
        case Stage::malformed: break;
    }
    return 0;
}

bool FrameAssembler::add(std::string_view bytes) {
    // This bound also keeps the copy below within header_.
    if (bytes.size() > wanted()) return false;
    if (stage_ == Stage::header) {
        std::memcpy(header_ + headerBytes_, bytes.data(), bytes.size());
        headerBytes_ += bytes.size();
        if (headerBytes_ == frameHeaderSize) headerDone();
        return true;
    }
    if (stage_ != Stage::payload) return true;  // nothing wanted, nothing given
    // The string grows geometrically with what has arrived; it is never
    // sized to the announced length, which the peer may never send.
    if (!skipping_) frame_.payload.append(bytes);
    // Skipped bytes count too, so a skipped frame still reaches its end and the next header is
    // read from the right place.
    received_ += bytes.size();
    if (received_ == announced_) stage_ = Stage::complete;
    return true;
}

void FrameAssembler::headerDone() {
    uint32_t length = 0;
    if (!decodeHeader(header_, length, frame_.type, reason_)) {
        stage_ = Stage::malformed;
        return;
    }
    // The length counts two bytes besides the payload: a length of 10 announces 8 payload bytes.
    announced_ = length - 2;  // decodeHeader refuses a length below 2
    stage_ = announced_ == 0 ? Stage::complete : Stage::payload;
}

void FrameAssembler::skipPayload() {
    skipping_ = true;
    frame_.payload.clear();
    frame_.payload.shrink_to_fit();
}

Frame FrameAssembler::take() {
    Frame frame = std::move(frame_);
    // Also clears the counters, so that the next bytes are taken as a new header.
    reset();
    return frame;
}

void FrameAssembler::reset() {
    stage_ = Stage::header;
    headerBytes_ = 0;
    announced_ = 0;
    received_ = 0;
    skipping_ = false;
    frame_ = Frame{};
    reason_.clear();
}

}  // namespace zxprotocol
