/*
 * Feeds httplib from a buffer in front of a transport, so that a request's head can be measured
 * before httplib parses it. Each request goes through awaitRequest, readHead and then httplib's
 * calls to read, which empties the buffer before it touches the transport. buffer_ and offset_
 * link these steps: bytes from offset_ on are unread, and those left over from one request begin
 * the next. Receives go through receiveBefore, which turns the transport's want-read and
 * want-write statuses into waits with a deadline.
 */
#include "server/guarded_stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zxserver {

namespace {

constexpr std::size_t readPiece = 4096;
constexpr std::size_t keptCapacity = 16u << 10;  // an idle connection keeps no more than this buffered

// httplib ends the headers at the first line that is only CR LF: the line
// before it ended with LF.
constexpr std::string_view headEnd = "\n\r\n";

// The characters a method (an HTTP token) is made of.
bool tokenCharacter(unsigned char character) {
    return std::isalnum(character) != 0 || std::strchr("!#$%&'*+-.^_`|~", character) != nullptr;
}

// A line feed counts as a control character, but requestLineMalformed stops before it; a carriage
// return passes because it comes just before that line feed.
bool controlCharacter(unsigned char character) {
    return (character < 0x20 && character != '\r' && character != '\t') || character == 0x7f;
}

}  // namespace

GuardedStream::GuardedStream(ConnectionTransport& transport, const StreamLimits& limits)
    : transport_(transport), limits_(limits), bodyDeadline_(TransportClock::now() + limits.body) {}

bool GuardedStream::awaitRequest() {
    dropConsumed();
    if (buffered() > 0 || transport_.holdsReceivedBytes()) return true;
    return waitForTransport(transport_, TransportStatus::wantRead, TransportClock::now() + limits_.idle);
}

HeadOutcome GuardedStream::readHead() {
    dropConsumed();
    // Fixed once for the whole head, so a peer that trickles single bytes cannot push it back.
    const auto deadline = TransportClock::now() + limits_.header;
    std::size_t scanFrom = offset_;
    while (true) {
        std::size_t found = buffer_.find(headEnd, scanFrom);
        if (found != std::string::npos) {
            // The end may lie past the cap, since the room below reaches three bytes over it: with
            // a cap of 65536 and 65000 buffered, up to 539 bytes are asked for.
            if (found + headEnd.size() - offset_ > limits_.headerBytes) return HeadOutcome::tooLarge;
            bodyDeadline_ = TransportClock::now() + limits_.body;
            return HeadOutcome::complete;
        }
        // Bytes that cannot start a request are refused at once, not waited
        // on for the end of headers they will never send.
        if (requestLineMalformed()) return HeadOutcome::malformed;
        if (buffered() >= limits_.headerBytes) return HeadOutcome::tooLarge;
        // The blank line may be split between two receives, so the next search steps back two
        // bytes: with 100 buffered from offset 0 it resumes at 98. The inner min keeps the
        // subtraction from wrapping on a shorter buffer.
        scanFrom = std::max(offset_, buffer_.size() - std::min(buffer_.size(), headEnd.size() - 1));
        // Never more than the cap allows (and the end of the headers with it).
        std::size_t room = std::min(readPiece, limits_.headerBytes + headEnd.size() - buffered());
        std::size_t before = buffer_.size();
        buffer_.resize(before + room);
        std::size_t moved = 0;
        Received received = receiveBefore(deadline, buffer_.data() + before, room, moved);
        // Cut back to what arrived, or the zeros that resize added would count as request bytes.
        buffer_.resize(before + (received == Received::bytes ? moved : 0));
        if (received == Received::ended) return HeadOutcome::ended;
        if (received == Received::timedOut) return HeadOutcome::timedOut;
    }
}

bool GuardedStream::writeAll(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t sent = write(bytes.data() + written, bytes.size() - written);
        if (sent <= 0) return false;
        written += static_cast<std::size_t>(sent);
    }
    return true;
}

void GuardedStream::lingerBeforeClose(std::size_t most, std::chrono::milliseconds wait) {
    transport_.finishSending();
    // Marks what is already buffered as consumed; it does not count towards most.
    offset_ = buffer_.size();
    const auto deadline = TransportClock::now() + wait;
    char scratch[readPiece];
    for (std::size_t dropped = 0; dropped < most;) {
        std::size_t moved = 0;
        if (receiveBefore(deadline, scratch, std::min(sizeof scratch, most - dropped), moved) != Received::bytes) break;
        dropped += moved;
    }
}

bool GuardedStream::is_readable() const { return buffered() > 0 || transport_.holdsReceivedBytes(); }

ssize_t GuardedStream::read(char* data, std::size_t size) {
    if (size == 0) return 0;
    // Body bytes that arrived with the head must go out first to keep their order. The count may
    // be less than size.
    if (buffered() > 0) {
        std::size_t count = std::min(size, buffered());
        std::memcpy(data, buffer_.data() + offset_, count);
        offset_ += count;
        return static_cast<ssize_t>(count);
    }
    std::size_t moved = 0;
    switch (receiveBefore(bodyDeadline_, data, size, moved)) {
        case Received::bytes: return static_cast<ssize_t>(moved);
        case Received::ended: return 0;
        case Received::timedOut: break;
    }
    return -1;
}

ssize_t GuardedStream::write(const char* data, std::size_t size) {
    while (true) {
        std::size_t moved = 0;
        TransportStatus status = transport_.send(data, size, moved);
        if (status == TransportStatus::done) return static_cast<ssize_t>(moved);
        if (status != TransportStatus::wantRead && status != TransportStatus::wantWrite) return -1;
        // Each wait starts afresh, so a long reply that keeps moving is not cut off.
        if (!waitForTransport(transport_, status, TransportClock::now() + limits_.wait)) return -1;
    }
}

void GuardedStream::get_remote_ip_and_port(std::string& ip, int& port) const { transport_.peer(ip, port); }

void GuardedStream::get_local_ip_and_port(std::string& ip, int& port) const { transport_.local(ip, port); }

GuardedStream::Received GuardedStream::receiveBefore(TransportClock::time_point deadline, char* data,
                                                     std::size_t size, std::size_t& moved) {
    while (true) {
        TransportStatus status = transport_.receive(data, size, moved);
        if (status == TransportStatus::done) return moved > 0 ? Received::bytes : Received::ended;
        if (status != TransportStatus::wantRead && status != TransportStatus::wantWrite) return Received::ended;
        // The earlier limit wins: with 30 s for each wait but 20 s left to the deadline, this
        // waits 20 s.
        auto waitEnd = std::min(deadline, TransportClock::now() + limits_.wait);
        if (!waitForTransport(transport_, status, waitEnd)) return Received::timedOut;
    }
}

bool GuardedStream::requestLineMalformed() const {
    if (buffered() == 0) return false;
    if (!tokenCharacter(static_cast<unsigned char>(buffer_[offset_]))) return true;
    for (std::size_t at = offset_; at < buffer_.size() && buffer_[at] != '\n'; ++at) {
        if (controlCharacter(static_cast<unsigned char>(buffer_[at]))) return true;
    }
    return false;
}

// read only advances offset_; the unread rest is moved to the front here, between requests.
// Erasing keeps the capacity, so the swap is what gives a large buffer's memory back.
void GuardedStream::dropConsumed() {
    if (offset_ == 0) return;
    buffer_.erase(0, offset_);
    offset_ = 0;
    if (buffer_.empty() && buffer_.capacity() > keptCapacity) std::string().swap(buffer_);
}

}  // namespace zxserver
