#include "forms.h"
#include "outputs.h"

#include "core/display_name.h"
#include "core/path_functions.h"
#include "libs/encoder_library.h"
#include "tools/wma_options.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace kelvarro::cli {

namespace {

constexpr unsigned long kPollMs = 50;

}  // namespace

int runAudio(FormContext& context) {
    const Invocation& invocation = context.invocation;
    Reporter& reporter = context.reporter;
    // Other audio formats arrive with their readers; until then asking for
    // them converts nothing.
    for (const QString& input : invocation.inputs) {
        if (GetFileExtension(input).compare(QLatin1String(".wav"), Qt::CaseInsensitive) != 0) {
            return usageError(reporter, reporter.text(Msg::NotWav, {displayName(input)}));
        }
    }
    if (!outputFolderExists(reporter, invocation.output)) {
        return 1;
    }
    // "out/" and "out" name one folder: outputs read "out/a.jpg" either way.
    const QString outputFolder = QDir::cleanPath(invocation.output);
    DaskoroLibrary encoder(context.binder);
    encoder.init();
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
            outputFolder + QLatin1Char('/') + GetFileBaseName(input) + QStringLiteral(".wma");
        QString problem = inputFileProblem(context, input);
        if (problem.isEmpty()) {
            problem = claims.claim(input, target);
        }
        if (!problem.isEmpty()) {
            reporter.error(input, problem);
            continue;
        }
        WmaOptions options = defaultWmaOptions();
        if (invocation.bitrate) {
            options.OutputBitrate = *invocation.bitrate;
        }
        normaliseWmaTexts(options);
        const QString staged = staging.pathFor(QString::number(i) + QStringLiteral(".wma"));
        EncodeInfo info{};
        if (encoder.encodeOpen(input.toUtf8().constData(), staged.toUtf8().constData(), &info,
                               &options) == 0 ||
            encoder.encodeStart() == 0) {
            reporter.error(input, reporter.text(Msg::EncodeFailed));
            continue;
        }
        const auto total = static_cast<uint32_t>(info.DataBytes);
        uint32_t done = 0;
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
