#include "websocket/outbound_message.hpp"

#include <algorithm>

#include "websocket/frame.hpp"

void OutboundMessage::append(std::string_view bytes) {
    if (!open_) {
        // Room for the header, filled in when the frame ends.
        frameStart_ = pieces_.size();
        pieces_.push_back({});
        open_ = true;
    }
    // A large append goes out behind the staged bytes in a frame of its own.
    if (bytes.size() > 2 * (bufferSize_ + maxFrameHeaderSize)) {
        stage(bytes);
        endFrame(false);
        return;
    }
    while (!bytes.empty()) {
        // A full buffer is cut off only when more bytes are waiting.
        if (staged_ == bufferSize_) {
            endFrame(false);
            frameStart_ = pieces_.size();
            pieces_.push_back({});
            open_ = true;
        }
        std::size_t n = std::min(bufferSize_ - staged_, bytes.size());
        stage(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
}

void OutboundMessage::finish() {
    if (!open_) {
        frameStart_ = pieces_.size();
        pieces_.push_back({});
    }
    endFrame(true);
    // Header storage has stopped growing: point the header pieces at it.
    for (const HeaderPlace& place : headerPlaces_) pieces_[place.piece].iov_base = headerBytes_.data() + place.offset;
}

void OutboundMessage::restart(std::size_t bufferSize) {
    bufferSize_ = bufferSize;
    pieces_.clear();
    frames_.clear();
    headerBytes_.clear();
    headerPlaces_.clear();
    staged_ = 0;
    written_ = 0;
    open_ = false;
}

void OutboundMessage::stage(std::string_view bytes) {
    if (bytes.empty()) return;
    pieces_.push_back({const_cast<char*>(bytes.data()), bytes.size()});
    staged_ += bytes.size();
}

void OutboundMessage::endFrame(bool fin) {
    int op = frames_.empty() ? opcode::text : opcode::continuation;
    unsigned char header[maxServerHeaderSize];
    std::size_t headerSize = encodeFrameHeader(header, fin, op, staged_);
    headerPlaces_.push_back({frameStart_, headerBytes_.size()});
    headerBytes_.insert(headerBytes_.end(), header, header + headerSize);
    pieces_[frameStart_].iov_len = headerSize;

    written_ += headerSize + staged_;
    frames_.push_back({frameStart_, pieces_.size(), written_});
    staged_ = 0;
    open_ = false;
}
