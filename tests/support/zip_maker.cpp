/*
 * Builds a ZIP archive in a growable memory buffer through libzip and returns its bytes. Entries
 * are queued first, zip_close writes the archive into the buffer, and the buffer is then read back
 * as a source.
 */
#include "support/zip_maker.hpp"

#include <cstdio>
#include <stdexcept>

#include <zip.h>

namespace orvella::test {

std::string make_zip(const std::vector<ZipEntry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* zip = buffer == nullptr ? nullptr : zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (zip == nullptr) {
        throw std::runtime_error(std::string("cannot start a ZIP: ") + zip_error_strerror(&error));
    }
    // zip_close drops the archive's reference to the buffer; this extra one keeps it alive until
    // zip_source_free below.
    zip_source_keep(buffer);  // read the finished archive back after zip_close
    for (const auto& entry : entries) {
        zip_int64_t added = -1;
        if (entry.folder) {
            added = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The content is not copied, and libzip reads it during zip_close, so entries must
            // stay unchanged until then.
            zip_source_t* data = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
            added = data == nullptr ? -1 : zip_file_add(zip, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
            // A successful zip_file_add takes over the source, so it is freed here only on
            // failure.
            if (added < 0 && data != nullptr) {
                zip_source_free(data);
            }
        }
        if (added < 0) {
            throw std::runtime_error("cannot add " + entry.name + ": " + zip_strerror(zip));
        }
    }
    if (zip_close(zip) != 0) {
        throw std::runtime_error(std::string("cannot finish a ZIP: ") + zip_strerror(zip));
    }
    std::string bytes;
    if (zip_source_open(buffer) == 0) {
        char chunk[65536];
        zip_int64_t got = 0;
        // An archive of 70000 bytes takes at least two reads, such as 65536 and 4464.
        while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

}  // namespace orvella::test
