// libtiff on files held in memory: client procedures over a span or a growing buffer.
#include "codec/TiffMemory.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Limits.h"

namespace NimbrelEngine::codec {

namespace {

// libtiff reports through handlers; there is no log, so every report is dropped.
int dropReport(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Reports made before a handle exists go to libtiff's process-wide handlers.
void silenceLibtiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct OpenOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    OpenOptions() {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limits::tiffAllocBytes));
        TIFFOpenOptionsSetErrorHandlerExtR(options, dropReport, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, dropReport, nullptr);
    }
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};

MemoryFile& fileOf(thandle_t h) { return *static_cast<MemoryFile*>(h); }

tmsize_t readProc(thandle_t h, void* buffer, tmsize_t n) {
    MemoryFile& f = fileOf(h);
    if (n < 0 || f.position < 0 || f.position >= f.size()) return 0;
    const std::int64_t count = std::min<std::int64_t>(n, f.size() - f.position);
    std::memcpy(buffer, f.data() + f.position, static_cast<std::size_t>(count));
    f.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeProc(thandle_t h, void* buffer, tmsize_t n) {
    MemoryFile& f = fileOf(h);
    if (!f.output || n < 0) return -1;
    if (f.position < 0 || n > maxFileBytes - f.position) {
        f.overflow = true;
        return -1;
    }
    Bytes& out = *f.output;
    const auto at = static_cast<std::size_t>(f.position);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (at > out.size()) out.resize(at);
    // Bytes over what is already written are replaced; the rest is appended, never zeroed first.
    const std::size_t over = std::min(static_cast<std::size_t>(n), out.size() - at);
    if (over > 0) std::memcpy(out.data() + at, bytes, over);
    out.insert(out.end(), bytes + over, bytes + n);
    f.position += n;
    return n;
}

toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    MemoryFile& f = fileOf(h);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = f.position;
    else if (whence == SEEK_END) base = f.size();
    if (offset > static_cast<toff_t>(maxFileBytes)) return static_cast<toff_t>(-1);
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    if (target < 0 || target > maxFileBytes) return static_cast<toff_t>(-1);
    f.position = target;
    return static_cast<toff_t>(target);
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<toff_t>(fileOf(h).size()); }
// Reading maps the input itself, so strips are decoded straight from it.
int mapProc(thandle_t h, void** base, toff_t* size) {
    MemoryFile& f = fileOf(h);
    if (f.output || f.input.empty()) return 0;
    *base = const_cast<std::uint8_t*>(f.input.data());
    *size = static_cast<toff_t>(f.input.size());
    return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* openMemoryTIFF(MemoryFile& file, const char* mode) {
    silenceLibtiff();
    OpenOptions options;
    return TIFFClientOpenExt("nimbrel", mode, &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                             unmapProc, options.options);
}

}  // namespace NimbrelEngine::codec
