/*
 * Builds the archive in two stages: the loop only registers each file with libzip as a source plus
 * its metadata, and the closing call then reads the sources, compresses them and writes the
 * result. Every failure ends in a FileError carrying an errno value.
 */
#include "ZipArchive.h"

#include <zip.h>

#include <cerrno>

#include <QFileInfo>

#include "FileError.h"
#include "FileSystem.h"

namespace LocalFiles {

namespace {

// 1980-01-01 00:00:00, the earliest time a ZIP entry can carry.
constexpr zip_uint16_t fixedDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t fixedDosTime = 0;
// A regular file, rw-r--r--, in the upper half of the external attributes.
constexpr zip_uint32_t fileAttributes = 0100644u << 16;

bool alreadyCompressed(const QString& name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    return suffix == u"png" || suffix == u"jpg" || suffix == u"jpeg" || suffix == u"webp";
}

// Errors without an errno become EIO: ZIP_ER_EXISTS, for instance, is no system error, so it
// yields 0 and then EIO.
int systemCode(zip_error_t* error) {
    const int code = error && zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    return code ? code : EIO;
}

}  // namespace

void writeZip(const QString& archive, const QString& folderName, const QStringList& files) {
    const std::string path = sys::native(archive);
    int openError = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &openError);
    if (!zip) {
        zip_error_t error;
        // Picks up the current errno for system errors, so no call that may change it belongs
        // between zip_open and here.
        zip_error_init_with_code(&error, openError);
        const int code = systemCode(&error);
        zip_error_fini(&error);
        throw FileError(code, FileError::Operation::write, archive);
    }
    // The code is read first because zip_discard frees the handle and the error inside it.
    const auto fail = [&] {
        const int code = systemCode(zip_get_error(zip));
        zip_discard(zip);
        throw FileError(code, FileError::Operation::write, archive);
    };
    for (const QString& file : files) {
        zip_source_t* source = zip_source_file(zip, sys::native(file).c_str(), 0, -1);
        if (!source) fail();
        const QString name = folderName + u'/' + QFileInfo(file).fileName();
        const zip_int64_t index = zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // libzip owns the source only once zip_file_add succeeds; until then it must be freed
            // here.
            zip_source_free(source);
            fail();
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_file_set_dostime(zip, at, fixedDosTime, fixedDosDate, 0) != 0 ||
            zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, fileAttributes) != 0 ||
            zip_set_file_compression(zip, at, alreadyCompressed(file) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
            fail();
    }
    // A failed zip_close leaves the handle open, so fail can still read its error and discard it.
    if (zip_close(zip) != 0) fail();
}

}  // namespace LocalFiles
