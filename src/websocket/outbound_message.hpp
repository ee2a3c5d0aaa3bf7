// OutboundMessage: one outbound text message laid out as whole frames over
// the caller's bytes, ready for one gathered write.
//
// Frames are cut as a writer with a staging buffer of `bufferSize` (1024)
// payload bytes cuts them, so the bytes on the wire do not depend on how the
// message is written out:
//   - an append of more than twice the buffer's full length (payload plus
//     14 bytes of header room: 2076 bytes) ends the current frame, not
//     final, with the staged bytes followed by all of the appended ones;
//   - a smaller append is staged; whenever 1024 bytes are staged and more
//     of the append remain, the staged bytes end a frame, not final;
//   - finish() ends the last frame with FIN set: the staged bytes, or an
//     empty continuation frame when nothing is staged.
// The first frame is a text frame, every later one a continuation frame.
//
// Nothing is copied: payload pieces point into the appended bytes, which
// must stay valid and unchanged until the message has been sent. Headers
// are built in place in the message's own storage. restart() keeps the
// storage, so a reused message allocates nothing in steady state.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <string_view>
#include <vector>

class OutboundMessage {
public:
    explicit OutboundMessage(std::size_t bufferSize = 1024) : bufferSize_(bufferSize) {}

    void append(std::string_view bytes);
    void finish();
    // Empties the message for reuse, cut with a buffer of `bufferSize`.
    void restart(std::size_t bufferSize);

    // One frame: pieces [firstPiece, endPiece) of pieces(), its header first;
    // the message's bytes up to `end` once it has been sent.
    struct Frame {
        std::size_t firstPiece;
        std::size_t endPiece;
        std::size_t end;
    };

    // Bytes of the frames that the appends so far have ended: what a
    // writer that sends each frame as it is cut would have sent by now.
    std::size_t endedSize() const { return written_; }

    // Valid once finished.
    const std::vector<iovec>& pieces() const { return pieces_; }
    const std::vector<Frame>& frames() const { return frames_; }
    std::size_t size() const { return frames_.empty() ? 0 : frames_.back().end; }

private:
    void stage(std::string_view bytes);
    void endFrame(bool fin);

    struct HeaderPlace {
        std::size_t piece;
        std::size_t offset;  // into headerBytes_
    };

    std::size_t bufferSize_;
    std::vector<iovec> pieces_;
    std::vector<Frame> frames_;
    std::vector<unsigned char> headerBytes_;
    std::vector<HeaderPlace> headerPlaces_;
    std::size_t frameStart_ = 0;  // first piece of the frame being staged (its header's place)
    std::size_t staged_ = 0;      // payload bytes in the frame being staged
    std::size_t written_ = 0;     // bytes of the frames already ended
    bool open_ = false;           // a frame is being staged
};
