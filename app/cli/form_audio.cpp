/*
 * Runs the audio form. Each input is checked and given the target "<output>/<base
 * name><extension>". It is then encoded into a numbered file in a staging folder under the output
 * folder and published to the target only when encoding completes. Inputs for which usesWmaWriter
 * holds go through the encoder's open, start and state-polling calls; all others go through a
 * single transcode call that reports progress through showProgress. A failing input is reported
 * and skipped while the rest still run, and the exit code comes from the reporter.
 */
#include "forms.h"
#include "outputs.h"

#include "core/display_name.h"
#include "core/path_functions.h"
#include "libs/encoder_library.h"
#include "tools/wma_options.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>

namespace kelvarro::cli {

namespace {

// The pause between polls of the WMA encoder's state.
constexpr unsigned long kPollMs = 50;

MusicKind kindOf(const QString& to) {
    static const QHash<QString, MusicKind> kinds = {{QStringLiteral("wma"), MusicKind::Wma},
                                                    {QStringLiteral("mp3"), MusicKind::Mp3},
                                                    {QStringLiteral("aac"), MusicKind::Aac},
                                                    {QStringLiteral("opus"), MusicKind::Opus},
                                                    {QStringLiteral("flac"), MusicKind::Flac}};
    // Any name missing from the table falls back to Wma.
    return kinds.value(to, MusicKind::Wma);
}

// The window's defaults, with what the line asks for in place of them.
TranscodeOptions optionsFor(const Invocation& invocation, MusicKind kind) {
    // Starts from the MusicOutputOptions defaults and overrides only the fields that the line set
    // for this kind.
    MusicOutputOptions options;
    options.kind = kind;
    switch (kind) {
        case MusicKind::Mp3:
            // The mp3 bit rate is 0 unless --bitrate is given, whereas the other kinds keep their
            // default.
            options.mp3Bitrate = invocation.bitrate.value_or(0);
            options.mp3Quality = invocation.quality.value_or(options.mp3Quality);
            break;
        case MusicKind::Aac:
            options.aacBitrate = invocation.bitrate.value_or(options.aacBitrate);
            break;
        case MusicKind::Opus:
            options.opusBitrate = invocation.bitrate.value_or(options.opusBitrate);
            break;
        case MusicKind::Flac:
            options.flacLevel = invocation.quality.value_or(options.flacLevel);
            break;
        case MusicKind::Wma:
            break;
    }
    TranscodeOptions result = transcodeOptions(options);
    // For WMA, the bit rate is applied to the result after transcodeOptions has run.
    if (kind == MusicKind::Wma && invocation.bitrate) {
        result.Bitrate = *invocation.bitrate;
    }
    return result;
}

// The context passed through the library's progress callback; it lives on runAudio's stack for one
// transcode call.
struct ProgressLine {
    Reporter& reporter;
    QString name;
    // 101 never equals a computed percentage, so the first figure is always drawn.
    qulonglong shown = 101;  // the percentage on the line; none yet
};

int32_t showProgress(void* context, uint32_t doneMs, uint32_t totalMs) {
    auto& line = *static_cast<ProgressLine*>(context);
    // For example, 30000 of 120000 ms gives 25. The product is taken in 64 bits so that it cannot
    // overflow, and the min caps the figure at 100 if done passes total.
    const qulonglong percent =
        totalMs > 0 ? std::min<qulonglong>(100, qulonglong(doneMs) * 100 / totalMs) : 0;
    // The library calls per block; the line changes only with the figure.
    if (totalMs > 0 && percent != line.shown) {
        line.shown = percent;
        line.reporter.progress(QStringLiteral("%1% %2").arg(percent).arg(line.name));
    }
    return 0;
}

}  // namespace

int runAudio(FormContext& context) {
    const Invocation& invocation = context.invocation;
    Reporter& reporter = context.reporter;
    const MusicKind kind = kindOf(invocation.to);
    if (!outputFolderExists(reporter, invocation.output)) {
        return 1;
    }
    // "out/" and "out" name one folder: outputs read "out/a.jpg" either way.
    const QString outputFolder = QDir::cleanPath(invocation.output);
    DaskoroLibrary encoder(context.binder);
    encoder.init();
    // Outputs are written into this folder first, then published to their targets.
    StagingFolder staging(outputFolder);
    if (!staging.isValid()) {
        for (const QString& input : invocation.inputs) {
            reporter.error(input, reporter.text(Msg::StagingFailed, {staging.errorString()}));
        }
        return 2;
    }
    OutputClaims claims(reporter, invocation.force);
    for (qsizetype i = 0; i < invocation.inputs.size(); ++i) {
        const QString& input = invocation.inputs[i];
        const QString target =
            outputFolder + QLatin1Char('/') + GetFileBaseName(input) + musicExtension(kind);
        // The input's own checks come first, then the claim on its target; the first problem found
        // is reported.
        QString problem = inputFileProblem(context, input);
        if (problem.isEmpty()) {
            problem = claims.claim(input, target);
        }
        if (!problem.isEmpty()) {
            reporter.error(input, problem);
            continue;
        }
        // Staged under the input's index plus the kind's extension, so the input's name plays no
        // part in the staged name.
        const QString staged = staging.pathFor(QString::number(i) + musicExtension(kind));
        if (!usesWmaWriter(kind, input)) {
            const TranscodeOptions options = optionsFor(invocation, kind);
            ProgressLine line{reporter, displayName(input)};
            // The library writes its failure text here, limited to sizeof message.
            char message[1024] = {};
            if (encoder.transcode(input.toUtf8().constData(), staged.toUtf8().constData(), &options,
                                  showProgress, &line, message,
                                  sizeof message) != DSKO_RESULT_COMPLETED) {
                // The library's text names the file with control characters escaped.
                reporter.error(input, reporter.text(Msg::TranscodeFailed,
                                                    {displayName(QString::fromUtf8(message))}));
                continue;
            }
            publishReported(reporter, input, staged, target, invocation.force);
            continue;
        }
        WmaOptions options = defaultWmaOptions();
        if (invocation.bitrate) {
            options.OutputBitrate = *invocation.bitrate;
        }
        normaliseWmaTexts(options);
        EncodeInfo info{};
        if (encoder.encodeOpen(input.toUtf8().constData(), staged.toUtf8().constData(), &info,
                               &options) == 0 ||
            encoder.encodeStart() == 0) {
            reporter.error(input, reporter.text(Msg::EncodeFailed));
            continue;
        }
        // The progress figure is done bytes over the data size reported at open; with a size of 0,
        // no figure is shown.
        const auto total = static_cast<uint32_t>(info.DataBytes);
        uint32_t done = 0;
        // Polls every kPollMs until the state call returns 0, then reads the final result.
        while (encoder.getEncodeState(&done) != 0) {
            if (total > 0) {
                reporter.progress(QStringLiteral("%1% %2")
                                      .arg(static_cast<qulonglong>(done) * 100 / total)
                                      .arg(displayName(input)));
            }
            QThread::msleep(kPollMs);
        }
        if (encoder.getEncodeResult() != DSKO_RESULT_COMPLETED) {
            reporter.error(input, reporter.text(Msg::EncodeFailed));
            continue;
        }
        publishReported(reporter, input, staged, target, invocation.force);
    }
    encoder.free();
    return reporter.exitCode();
}

}  // namespace kelvarro::cli
