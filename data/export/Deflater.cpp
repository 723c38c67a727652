/*
 * Implements Deflater twice, over ISA-L and over zlib, and both write raw deflate. compress passes
 * the input to take, then calls step again and again. Each call grows the output string by a chunk
 * of room and trims back whatever stayed unused, until step reports done. A piece or stream end
 * then restarts the library for a fresh piece. Failures throw QuorvaneError.
 */
#include "data/export/Deflater.h"

#include "data/store/QuorvaneError.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {

QString compressionFailure()
{
    return QStringLiteral("无法压缩工作簿");
}

class IsalDeflater final : public Deflater
{
public:
    // The level buffer is sized for level 1 before restart points the stream at it.
    IsalDeflater() : m_levelBuffer(ISAL_DEF_LVL1_DEFAULT) { restart(); }

private:
    void take(const char *data, size_t size, End end) override
    {
        m_stream.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(data));
        m_stream.avail_in = uint32_t(size);
        // A sync flush ends the piece on a byte boundary without a final block; end_of_stream
        // makes the library write the final block.
        m_stream.flush = end == End::Piece ? SYNC_FLUSH : NO_FLUSH;
        m_stream.end_of_stream = end == End::Stream ? 1 : 0;
        m_end = end;
    }

    size_t step(char *room, size_t roomSize, bool &done) override
    {
        m_stream.next_out = reinterpret_cast<uint8_t *>(room);
        m_stream.avail_out = uint32_t(roomSize);
        if (isal_deflate(&m_stream) != COMP_OK)
            throw QuorvaneError(compressionFailure());
        // Not done while input remains, while the room was filled so more output may be waiting,
        // or while a stream end has not reached ZSTATE_END.
        done = !(m_stream.avail_in > 0 || m_stream.avail_out == 0 ||
                 (m_end == End::Stream && m_stream.internal_state.state != ZSTATE_END));
        return m_stream.avail_out;
    }

    void restart() override
    {
        isal_deflate_init(&m_stream);
        m_stream.level = 1;
        m_stream.level_buf = m_levelBuffer.data();
        m_stream.level_buf_size = uint32_t(m_levelBuffer.size());
        m_stream.gzip_flag = IGZIP_DEFLATE;
    }

    std::vector<uint8_t> m_levelBuffer;
    isal_zstream m_stream{};
    End m_end = End::None;
};

class ZlibDeflater final : public Deflater
{
public:
    explicit ZlibDeflater(int level) : m_level(level) { start(); }
    ~ZlibDeflater() override { deflateEnd(&m_stream); }

private:
    void take(const char *data, size_t size, End end) override
    {
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = uInt(size);
        m_flush = end == End::Piece ? Z_SYNC_FLUSH : end == End::Stream ? Z_FINISH : Z_NO_FLUSH;
        m_end = end;
    }

    size_t step(char *room, size_t roomSize, bool &done) override
    {
        m_stream.next_out = reinterpret_cast<Bytef *>(room);
        m_stream.avail_out = uInt(roomSize);
        const int status = deflate(&m_stream, m_flush);
        if (status == Z_STREAM_ERROR)
            throw QuorvaneError(compressionFailure());
        // The same rule as in the ISA-L step, with Z_STREAM_END marking the finished stream.
        done = !(m_stream.avail_in > 0 || m_stream.avail_out == 0 ||
                 (m_end == End::Stream && status != Z_STREAM_END));
        return m_stream.avail_out;
    }

    void restart() override
    {
        deflateEnd(&m_stream);
        start();
    }

    void start()
    {
        m_stream = z_stream{};
        // Negative window bits make zlib write raw deflate with no header or checksum.
        if (deflateInit2(&m_stream, m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw QuorvaneError(QStringLiteral("内存不足"));
    }

    int m_level;
    z_stream m_stream{};
    int m_flush = Z_NO_FLUSH;
    End m_end = End::None;
};

} // namespace

std::unique_ptr<Deflater> Deflater::isal()
{
    return std::make_unique<IsalDeflater>();
}

std::unique_ptr<Deflater> Deflater::zlib(int level)
{
    return std::make_unique<ZlibDeflater>(level);
}

void Deflater::compress(const char *data, size_t size, End end, std::string &out)
{
    take(data, size, end);
    bool done = false;
    do {
        const size_t before = out.size();
        // Room per step is half the input but at least 64 KiB: a 1 MiB input gets 512 KiB chunks.
        const size_t room = std::max<size_t>(size / 2, 1 << 16);
        out.resize(before + room);
        const size_t left = step(out.data() + before, room, done);
        // Trims the output to the bytes step actually wrote.
        out.resize(before + room - left);
    } while (!done);
    // With End::None the library keeps its state, so the next call continues the same piece.
    if (end != End::None)
        restart();
}
