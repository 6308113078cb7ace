#include "encoder.h"

#include "utf16.h"

#include "common/little_endian.h"

#include <algorithm>
#include <system_error>

namespace daskoro {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

const WmaudChar16* units(const std::u16string& text) {
    return reinterpret_cast<const WmaudChar16*>(text.c_str());
}

using common::readLe16;
using common::readLe32;

}  // namespace

int32_t Encoder::mapOutputMode(int32_t mode) {
    switch (mode) {
        case 0:
            return 2;
        case 1:
            return 1;
        case 2:
            return 3;
        default:
            return 0;
    }
}

void Encoder::init() {
    free();
    m_bytesEncoded.store(0, kRelaxed);
    m_result = DSKO_RESULT_NONE;
}

void Encoder::free() {
    encodeStop();
    // Waiting here keeps the reader and the writer from being closed under
    // a worker that is still finishing.
    joinWorker();
    m_reader.closeWav();
    m_opened = false;
    if (m_writer)
        finishAndReleaseWriter();
    m_output.reset();
}

void Encoder::joinWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

void Encoder::releaseWriter() {
    m_writer->ops->release(m_writer);
    m_writer = nullptr;
}

void Encoder::finishAndReleaseWriter() {
    m_writer->ops->finish(m_writer);
    releaseWriter();
}

void Encoder::abandonOpened() {
    if (!m_opened)
        return;
    m_opened = false;
    m_reader.closeWav();
    releaseWriter();
    m_output.reset();
}

int32_t Encoder::encodeOpen(const char* wavPath, const char* wmaPath, EncodeInfo* info,
                            const WmaOptions* options) {
    if (m_encodeState.load(kRelaxed) == 1)
        return 0;
    joinWorker();
    abandonOpened();
    // A writer whose finish failed in the last run is let go now.
    if (m_writer)
        releaseWriter();
    m_result = DSKO_RESULT_NONE;
    if (!wavPath || !wmaPath || !info || !options || !openEncoder(wavPath, wmaPath, *options)) {
        m_reader.closeWav();
        m_output.reset();
        return 0;
    }

    const uint8_t* format = m_reader.wavFormat();
    info->Channels = readLe16(format + 2);
    info->BitsPerSample = readLe16(format + 14);
    info->SamplesPerSec = int32_t(readLe32(format + 4));
    info->DataBytes = int32_t(m_reader.wavDataSize());

    setTextAttribute(u"Title", options->TitleText, sizeof options->TitleText);
    setTextAttribute(u"Author", options->AuthorText, sizeof options->AuthorText);
    setTextAttribute(u"Copyright", options->CopyrightText, sizeof options->CopyrightText);
    setTextAttribute(u"Description", options->DescriptionText, sizeof options->DescriptionText);
    setTextAttribute(u"Rating", options->RatingText, sizeof options->RatingText);
    if (options->UseDrm == 1) {
        const uint32_t one = 1;
        const std::u16string name = u"use_drm";
        m_writer->ops->setAttribute(m_writer, units(name), WMAUD_TYPE_DWORD, &one, sizeof one);
    }
    m_opened = true;
    return 1;
}

bool Encoder::openEncoder(const char* wavPath, const char* wmaPath, const WmaOptions& options) {
    const WmaudCreateWriterFn createWriter = m_resolveSdk ? m_resolveSdk() : nullptr;
    if (!createWriter || !*wmaPath)
        return false;
    if (m_reader.openWav(wavPath) != 1)
        return false;
    // 0666 less the umask, as the final file would get when made directly.
    m_output.emplace(wmaPath);
    if (!m_output->open(0666))
        return false;
    // The SDK opens the file by name: an unnamed file's is its /proc name,
    // so no interruption of the process leaves a partial file anywhere.
    const std::string tempPath = m_output->handOver();
    WmaWriter* writer = nullptr;
    if (createWriter(tempPath.c_str(), &writer) < 0 || !writer)
        return false;
    m_writer = writer;
    if (m_writer->ops->setInputFormat(m_writer, m_reader.wavFormat()) < 0 ||
        m_writer->ops->setOutputFormat(m_writer, options.OutputBitrate, options.OutputSampleRate,
                                       options.OutputChannels,
                                       mapOutputMode(options.OutputMode)) < 0) {
        releaseWriter();
        return false;
    }
    return true;
}

void Encoder::setTextAttribute(const char16_t* name, const char* text, size_t fieldBytes) {
    // Length counts the terminating NUL: an empty text is a lone NUL of 2 bytes.
    const std::u16string value = utf8ToUtf16(text, fieldBytes);
    const std::u16string nameText = name;
    m_writer->ops->setAttribute(m_writer, units(nameText), WMAUD_TYPE_STRING, units(value),
                                uint16_t((value.size() + 1) * 2));
}

int32_t Encoder::encodeStart() {
    if (!m_opened)
        return 0;
    m_opened = false;
    m_result = DSKO_RESULT_NONE;
    m_bytesEncoded.store(0, kRelaxed);
    // Set before the thread exists so that a poll right after the start
    // already sees the run, and a stop from now on reaches the worker.
    m_encodeState.store(1, kRelaxed);
    m_workerActive.store(true, kRelaxed);
    try {
        m_worker = std::thread(&Encoder::encodeWorker, this);
    } catch (const std::system_error&) {
        m_workerActive.store(false, kRelaxed);
        m_encodeState.store(0, kRelaxed);
        m_reader.closeWav();
        return 0;
    }
    return 1;
}

void Encoder::encodeWorker() {
    uint8_t block[kBlockBytes];
    uint32_t remaining = m_reader.wavDataSize();
    uint32_t offset = 0;
    bool failed = false;
    while (remaining != 0) {
        const uint32_t length = std::min(kBlockBytes, remaining);
        if (m_reader.readWavData(offset, length, block) != 1) {
            failed = true;
            break;
        }
        m_bytesEncoded.store(m_bytesEncoded.load(kRelaxed) + length, kRelaxed);
        if (m_writer->ops->writeSamples(m_writer, block, length) < 0) {
            failed = true;
            break;
        }
        remaining -= length;
        offset += length;
        if (m_encodeState.load(kRelaxed) == 0)
            break;
    }
    m_workerActive.store(false, kRelaxed);

    if (m_writer->ops->finish(m_writer) < 0)
        failed = true;  // the writer stays held until the next open or free
    else
        releaseWriter();
    m_reader.closeWav();
    // Only a run that wrote every sample is put in place. A stopped one (the
    // window closing mid-way, say) would leave a file that ends early under
    // the final name, looking complete; it is discarded with the output.
    if (!failed && remaining == 0 && !(m_output && m_output->commit()))
        failed = true;
    m_output.reset();
    m_result = failed           ? DSKO_RESULT_FAILED
               : remaining != 0 ? DSKO_RESULT_STOPPED
                                : DSKO_RESULT_COMPLETED;
    m_encodeState.store(0, kRelaxed);
}

int32_t Encoder::encodeStop() {
    int32_t running = 1;
    if (m_workerActive.load(kRelaxed) &&
        m_encodeState.compare_exchange_strong(running, 0, kRelaxed))
        return 1;
    return 0;
}

int32_t Encoder::getEncodeState(uint32_t* bytesEncoded) const {
    if (bytesEncoded)
        *bytesEncoded = m_bytesEncoded.load(kRelaxed);
    return m_encodeState.load(kRelaxed);
}

int32_t Encoder::getEncodeResult() {
    if (m_encodeState.load(kRelaxed) == 1)
        return DSKO_RESULT_NONE;
    // Joining makes the worker's result visible and, after a stop, waits
    // for the file to be finished.
    joinWorker();
    return m_result;
}

}  // namespace daskoro
