#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Raw deflate (no zlib or gzip wrapping), as a ZIP entry holds it. A stream
// is compressed in pieces that are each a whole deflate stream of their
// own but the last: they end on a byte boundary without the final block,
// so that pieces compressed apart, in any order, join into one stream.
class Deflater
{
public:
    virtual ~Deflater() = default;

    // Intel's ISA-L at level 1: a few times faster than zlib at its fastest,
    // for a file some 10 % larger than zlib at its default.
    static std::unique_ptr<Deflater> isal();
    // zlib at a given level, for comparison.
    static std::unique_ptr<Deflater> zlib(int level);

    enum class End { None, Piece, Stream };
    // Compresses the bytes onto out; End::Piece and End::Stream close the
    // piece, and the next bytes start a fresh one. Throws QuorvaneError.
    void compress(const char *data, size_t size, End end, std::string &out);

protected:
    // What each library does for compress(): take() is given the input;
    // step() deflates into roomSize bytes at room, returns how many of them
    // it left unused, and sets done once the input is all taken and the
    // piece closed as end asked; restart() begins a fresh piece.
    virtual void take(const char *data, size_t size, End end) = 0;
    virtual size_t step(char *room, size_t roomSize, bool &done) = 0;
    virtual void restart() = 0;
};
