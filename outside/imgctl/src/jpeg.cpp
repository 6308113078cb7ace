#include "jpeg.h"

#include "orientation.h"

#include <jerror.h>
#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>

namespace imgctl {

namespace {

// Progressive files may repeat scans without end; real ones use a dozen.
constexpr int kMaxScans = 1000;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    std::string* error;
    bool pixelsComplete;  // every row is out: what follows cannot harm them
    bool endMarkerMissing;
    bool componentSeen[MAX_COMPONENTS];
};

[[noreturn]] void fail(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    *mgr->error = std::string("JPEG: ") + text;
    longjmp(mgr->jump, 1);
}

// libjpeg pads missing data silently and only warns. The warning that
// matters is JWRN_HIT_MARKER: the entropy decoder needed bits past the end
// of the scan's data (a truncated file, or a scan that ends at a marker long
// before the declared size) and is making rows up. JWRN_JPEG_EOF alone only
// says the file ends without its EOI marker; libjpeg then supplies one, and
// decodeJpeg checks that no scan is missing. The arithmetic decoder pads
// without a word, so for it a missing end marker is the only sign of a cut
// and stays fatal. Other warnings (extraneous bytes before a marker, a bad
// segment in between) leave real pixels.
void onMessage(j_common_ptr cinfo, int level) {
    auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level >= 0 || mgr->pixelsComplete || !cinfo->is_decompressor)
        return;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF &&
        !reinterpret_cast<j_decompress_ptr>(cinfo)->arith_code)
        mgr->endMarkerMissing = true;
    else if (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)
        fail(cinfo);
}

void noteScanComponents(j_decompress_ptr cinfo) {
    auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (cinfo->cur_comp_info[i] && cinfo->cur_comp_info[i]->component_index < MAX_COMPONENTS)
            mgr->componentSeen[cinfo->cur_comp_info[i]->component_index] = true;
}

// Whether a file cut before its EOI marker still brought every scan: each
// component had a scan and, in progressive files, every coefficient was
// refined down to its last bit (libjpeg's coef_bits: -1 never sent, else the
// lowest bit still missing).
bool allScansPresent(j_decompress_ptr cinfo, const ErrorManager& mgr) {
    for (int c = 0; c < cinfo->num_components; ++c) {
        if (cinfo->progressive_mode) {
            for (int k = 0; k < DCTSIZE2; ++k)
                if (cinfo->coef_bits[c][k] != 0)
                    return false;
        } else if (!mgr.componentSeen[c]) {
            return false;
        }
    }
    return true;
}

// Called between the steps of reading input, so the scan in progress is
// known here.
void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor)
        return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
        *mgr->error = "JPEG: too many scans";
        longjmp(mgr->jump, 1);
    }
    noteScanComponents(dinfo);
}

void installErrors(jpeg_error_mgr& pub) {
    jpeg_std_error(&pub);
    pub.error_exit = fail;
    pub.emit_message = onMessage;
}

int orientationOf(j_decompress_ptr cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1) {
            const int value = exifOrientation({m->data, m->data_length});
            if (value != 1)
                return value;
        }
    }
    return 1;
}

bool readJpeg(j_decompress_ptr cinfo, ErrorManager& mgr, std::span<const uint8_t> data, Dib& dib,
              std::vector<uint8_t>& cmyk, std::string& error) {
    if (setjmp(mgr.jump))
        return false;
    jpeg_mem_src(cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(cinfo, TRUE);
    noteScanComponents(cinfo);
    if (!dimensionsAllowed(cinfo->image_width, cinfo->image_height, error))
        return false;
    const bool isCmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    const bool isGray = cinfo->jpeg_color_space == JCS_GRAYSCALE;
    cinfo->out_color_space = isCmyk ? JCS_CMYK : isGray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(cinfo);
    // Multi-scan files are read whole by now; one cut at a scan boundary
    // would decode without a single padded bit, as a blurred or gray image.
    if (mgr.endMarkerMissing && jpeg_has_multiple_scans(cinfo) && !allScansPresent(cinfo, mgr)) {
        error = "JPEG: file ends before its last scan";
        return false;
    }
    allocate(dib, int32_t(cinfo->output_width), int32_t(cinfo->output_height), isGray ? 8 : 24);
    if (isGray)
        dib.palette = grayPalette();
    if (isCmyk)
        cmyk.resize(size_t(dib.width) * 4);
    // Adobe writers store CMYK inverted, and they are the ones that mark it.
    const bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < cinfo->output_height) {
        uint8_t* dst = dib.row(int32_t(cinfo->output_scanline));
        JSAMPROW row = isCmyk ? cmyk.data() : dst;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            return false;
        if (isCmyk) {
            for (int32_t x = 0; x < dib.width; ++x) {
                int c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                dst[3 * x] = uint8_t((y * k + 127) / 255);
                dst[3 * x + 1] = uint8_t((m * k + 127) / 255);
                dst[3 * x + 2] = uint8_t((c * k + 127) / 255);
            }
        }
    }
    if (mgr.endMarkerMissing && !allScansPresent(cinfo, mgr)) {
        error = "JPEG: file ends before its last scan";
        return false;
    }
    const int orientation = orientationOf(cinfo);
    mgr.pixelsComplete = true;
    jpeg_finish_decompress(cinfo);
    applyOrientation(dib, orientation);
    return true;
}

struct SinkDestination {
    jpeg_destination_mgr pub;
    const ByteSink* sink;
    std::vector<uint8_t> buffer;
};

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
    dest->buffer.resize(1 << 16);
    dest->pub.next_output_byte = dest->buffer.data();
    dest->pub.free_in_buffer = dest->buffer.size();
}

boolean emptyBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
    (*dest->sink)(dest->buffer.data(), dest->buffer.size());
    dest->pub.next_output_byte = dest->buffer.data();
    dest->pub.free_in_buffer = dest->buffer.size();
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
    const size_t used = dest->buffer.size() - dest->pub.free_in_buffer;
    (*dest->sink)(dest->buffer.data(), used);
}

bool writeJpeg(j_compress_ptr cinfo, ErrorManager& mgr, const Dib& dib, int quality,
               bool progressive, SinkDestination& dest, std::vector<uint8_t>& line) {
    if (setjmp(mgr.jump))
        return false;
    cinfo->dest = &dest.pub;
    const bool gray = dib.bitCount == 8 && isGrayRamp(dib.palette);
    cinfo->image_width = JDIMENSION(dib.width);
    cinfo->image_height = JDIMENSION(dib.height);
    cinfo->input_components = gray ? 1 : 3;
    cinfo->in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    // Standard Huffman tables: fitted ones save about a tenth of the size
    // but cost 40% more time and a second copy of the coefficients.
    if (progressive)
        jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    const bool direct = gray || dib.bitCount == 24;
    if (!direct)
        line.resize(size_t(dib.width) * 3);
    while (cinfo->next_scanline < cinfo->image_height) {
        const int32_t y = int32_t(cinfo->next_scanline);
        JSAMPROW row = const_cast<JSAMPROW>(dib.row(y));
        if (!direct) {
            rowToBgr(dib, y, line.data());
            row = line.data();
        }
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

bool looksLikeJpeg(std::span<const uint8_t> head) {
    return head.size() >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff;
}

std::optional<Dib> decodeJpeg(std::span<const uint8_t> data, std::string& error) {
    if (!looksLikeJpeg(data)) {
        error = "not a JPEG file";
        return std::nullopt;
    }
    jpeg_decompress_struct cinfo{};
    ErrorManager mgr{};
    mgr.error = &error;
    installErrors(mgr.pub);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = onProgress;
    cinfo.err = &mgr.pub;
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    Dib dib;
    std::vector<uint8_t> cmyk;
    const bool ok = readJpeg(&cinfo, mgr, data, dib, cmyk, error);
    jpeg_destroy_decompress(&cinfo);
    if (!ok)
        return std::nullopt;
    return dib;
}

bool encodeJpeg(const Dib& dib, int quality, bool progressive, const ByteSink& sink,
                std::string& error) {
    jpeg_compress_struct cinfo{};
    ErrorManager mgr{};
    mgr.error = &error;
    installErrors(mgr.pub);
    cinfo.err = &mgr.pub;
    jpeg_create_compress(&cinfo);
    SinkDestination dest{};
    dest.sink = &sink;
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = emptyBuffer;
    dest.pub.term_destination = termDestination;
    std::vector<uint8_t> line;
    const bool ok = writeJpeg(&cinfo, mgr, dib, quality, progressive, dest, line);
    jpeg_destroy_compress(&cinfo);
    return ok;
}

bool encodeJpeg(const Dib& dib, int quality, bool progressive, std::vector<uint8_t>& out,
                std::string& error) {
    return encodeJpeg(
        dib, quality, progressive,
        [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); },
        error);
}

}  // namespace imgctl
