/*
 * Wraps a libzip archive written to a named file. add() queues parts, either bytes in memory or a
 * DeflatedPart read through a callback source, and close() writes the whole archive in one pass.
 * Each callback source keeps its state in a PartSource owned by m_parts, and that state reaches
 * the Reading callback only during close(). A cancel from that callback makes zip_close fail.
 * close() tells this apart from a real failure by the parts' cancelled flags: on a cancel it
 * discards the archive and returns false, and on any other failure it throws Failure with libzip's
 * message.
 */
#include "data/export/ZipArchive.h"

#include <QFile>

#include <zip.h>

#include <ctime>

namespace {

QString causeOf(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

} // namespace

// What libzip calls to read a deflated part, with the error it asks for.
struct ZipArchive::PartSource
{
    DeflatedPart *part = nullptr;
    zip_error_t error{};
    // Bytes handed to libzip since the last open; this is the count passed to reading.
    quint64 offset = 0;
    // Set while the archive is written.
    const Reading *reading = nullptr;
    bool cancelled = false;

    PartSource() { zip_error_init(&error); }
    ~PartSource() { zip_error_fini(&error); }
    PartSource(const PartSource &) = delete;
    PartSource &operator=(const PartSource &) = delete;

    static zip_int64_t call(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t read(void *data, zip_uint64_t length);
};

zip_int64_t ZipArchive::PartSource::call(void *state, void *data, zip_uint64_t length,
                                         zip_source_cmd_t command)
{
    auto *source = static_cast<PartSource *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->offset = 0;
        if (!source->part->open()) {
            zip_error_set(&source->error, ZIP_ER_OPEN, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ:
        return source->read(data, length);
    case ZIP_SOURCE_CLOSE:
        source->part->close();
        return 0;
    case ZIP_SOURCE_STAT: {
        // Fails, setting the error, when libzip's buffer is too small for a zip_stat_t.
        auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!stat)
            return -1;
        zip_stat_init(stat);
        // Already deflated: the archive takes the bytes as they are.
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                      ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
        stat->size = source->part->size();
        stat->comp_size = source->part->packedSize();
        stat->crc = source->part->crc();
        stat->comp_method = ZIP_CM_DEFLATE;
        stat->encryption_method = ZIP_EM_NONE;
        stat->mtime = std::time(nullptr);
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    // The state is owned by m_parts, so nothing is freed here.
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Open, read, close, stat, error and free: read once, in order.
        return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

zip_int64_t ZipArchive::PartSource::read(void *data, zip_uint64_t length)
{
    // Told at every piece, so that a cancel stops the archive at once.
    if (*reading && !(*reading)(offset)) {
        // The flag lets close() tell this stop from a read failure, since both make zip_close
        // fail.
        cancelled = true;
        zip_error_set(&error, ZIP_ER_CANCELLED, 0);
        return -1;
    }
    const qint64 got = part->read(static_cast<char *>(data), length);
    if (got < 0) {
        zip_error_set(&error, ZIP_ER_READ, 0);
        return -1;
    }
    offset += quint64(got);
    return got;
}

ZipArchive::ZipArchive(const QString &fileName)
{
    int openError = 0;
    m_archive =
        zip_open(QFile::encodeName(fileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!m_archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const QString cause = causeOf(&error);
        zip_error_fini(&error);
        throw Failure{cause};
    }
}

ZipArchive::~ZipArchive()
{
    // The parts' sources go after the archive that reads them.
    if (m_archive)
        zip_discard(m_archive);
}

void ZipArchive::add(const char *name, std::string_view bytes)
{
    // libzip does not copy these bytes, so they must stay valid until close().
    zip_source_t *source = zip_source_buffer(m_archive, bytes.data(), bytes.size(), 0);
    if (!source)
        throw Failure{causeOf(zip_get_error(m_archive))};
    if (zip_file_add(m_archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
        // After a failed add the source still belongs to the caller, so it is freed here.
        zip_source_free(source);
        throw Failure{causeOf(zip_get_error(m_archive))};
    }
}

void ZipArchive::add(const char *name, DeflatedPart &part)
{
    auto state = std::make_unique<PartSource>();
    state->part = &part;
    zip_source_t *source = zip_source_function(m_archive, &PartSource::call, state.get());
    if (!source)
        throw Failure{causeOf(zip_get_error(m_archive))};
    // The state is stored before zip_file_add so it lives as long as the archive that may call it.
    m_parts.push_back(std::move(state));
    if (zip_file_add(m_archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        throw Failure{causeOf(zip_get_error(m_archive))};
    }
}

bool ZipArchive::close(const Reading &reading)
{
    // reading points at the caller's callback, which is valid only for the rest of this call.
    for (const auto &part : m_parts) {
        part->reading = &reading;
        part->cancelled = false;
    }
    const int closed = zip_close(m_archive);
    if (closed == 0) {
        // A successful zip_close frees the archive itself.
        m_archive = nullptr;
        return true;
    }
    for (const auto &part : m_parts) {
        if (part->cancelled) {
            zip_discard(m_archive);
            m_archive = nullptr;
            return false;
        }
    }
    // The archive stays open here, and the destructor discards it.
    throw Failure{causeOf(zip_get_error(m_archive))};
}
