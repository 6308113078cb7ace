/*
 * Runs the convert form in three passes. The first maps --to and the flags onto ImageOptions, then
 * plans each input: its checks, the image test, the target claim and a staging path. Accepted
 * inputs are gathered as jobs and run in one convertImages batch with a progress line per job. The
 * last pass walks the inputs in their given order and, for each, reports the planned problem or
 * the conversion failure, or publishes the staged file to its target. Planned.job and inputOfJob
 * link inputs and jobs in both directions.
 */
#include "forms.h"
#include "outputs.h"

#include "core/display_name.h"
#include "libs/image_library.h"
#include "tools/image_conversion.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

namespace kelvarro::cli {

int runConvert(FormContext& context) {
    const Invocation& invocation = context.invocation;
    Reporter& reporter = context.reporter;
    if (!outputFolderExists(reporter, invocation.output)) {
        return 1;
    }
    // "out/" and "out" name one folder: outputs read "out/a.jpg" either way.
    const QString outputFolder = QDir::cleanPath(invocation.output);
    ImageOptions options;
    if (invocation.to == QLatin1String("jpeg")) {
        options.format = ImageFormat::Jpg;
    } else if (invocation.to == QLatin1String("png")) {
        options.format = ImageFormat::Png;
    } else if (invocation.to == QLatin1String("webp")) {
        options.format = ImageFormat::Webp;
    } else if (invocation.to == QLatin1String("avif")) {
        options.format = ImageFormat::Avif;
    } else {
        // bmp and bmp-rle both map to Bmp; the flag selects the run-length variant.
        options.format = ImageFormat::Bmp;
        options.bmpRle = invocation.to == QLatin1String("bmp-rle");
    }
    // --quality is the chosen format's; with --lossless it trades time for size.
    options.jpgQuality = invocation.quality.value_or(options.jpgQuality);
    options.webpQuality = invocation.quality.value_or(options.webpQuality);
    options.avifQuality = invocation.quality.value_or(options.avifQuality);
    options.jpgProgressive = invocation.progressive;
    options.pngInterlace = invocation.interlace;
    options.webpLossless = invocation.lossless;

    ImgctlLibrary library(context.binder);
    library.bindAll();
    StagingFolder staging(outputFolder);
    if (!staging.isValid()) {
        for (const QString& input : invocation.inputs) {
            reporter.error(input, reporter.text(Msg::StagingFailed, {staging.errorString()}));
        }
        return 2;
    }

    // Each input's problem found before the batch, or its place in it.
    struct Planned {
        QString problem;
        QString target;
        int job = -1;
    };
    // One entry per input, indexed like invocation.inputs.
    std::vector<Planned> planned(static_cast<size_t>(invocation.inputs.size()));
    std::vector<ImageJob> jobs;
    // Maps a job index back to its input index, for the progress text.
    std::vector<int> inputOfJob;
    OutputClaims claims(reporter, invocation.force);
    for (qsizetype i = 0; i < invocation.inputs.size(); ++i) {
        const QString& input = invocation.inputs[i];
        Planned& entry = planned[static_cast<size_t>(i)];
        entry.target = imageOutputPath(outputFolder, input, options.format);
        entry.problem = inputFileProblem(context, input);
        // Inputs the library does not recognise as images fail before the batch runs.
        if (entry.problem.isEmpty() && library.IsImageFile(input.toUtf8().constData()) == 0) {
            entry.problem = reporter.text(Msg::NotAnImage);
        }
        if (entry.problem.isEmpty()) {
            entry.problem = claims.claim(input, entry.target);
        }
        if (!entry.problem.isEmpty()) {
            continue;
        }
        // Staged under a number: the input's own name plays no part in it.
        const QString staged = staging.pathFor(QString::number(i) + QLatin1Char('.') +
                                               entry.target.section(QLatin1Char('.'), -1));
        // For example, with inputs a, b and c where b fails, a is job 0, c is job 1, and
        // inputOfJob is {0, 2}.
        entry.job = static_cast<int>(jobs.size());
        jobs.push_back({input, staged, options});
        inputOfJob.push_back(static_cast<int>(i));
    }

    ImageBatchResult converted;
    if (!jobs.empty()) {
        const int total = static_cast<int>(jobs.size());
        // Called with a job index; it shows, for example, "2/3" followed by that job's input name.
        converted = convertImages(library, jobs, [&](int job) {
            reporter.progress(
                QStringLiteral("%1/%2 %3")
                    .arg(job + 1)
                    .arg(total)
                    .arg(displayName(invocation.inputs[inputOfJob[static_cast<size_t>(job)]])));
        });
    }
    for (qsizetype i = 0; i < invocation.inputs.size(); ++i) {
        const QString& input = invocation.inputs[i];
        const Planned& entry = planned[static_cast<size_t>(i)];
        if (!entry.problem.isEmpty()) {
            reporter.error(input, entry.problem);
            continue;
        }
        // entry.job is set for every input without a planned problem, so this index refers to a
        // real job.
        const QString& staged = jobs[static_cast<size_t>(entry.job)].output;
        // A staged file the batch could not make last is not published.
        if (!QFileInfo::exists(staged) || converted.failed.contains(input)) {
            reporter.error(input, reporter.text(Msg::ConversionFailed));
            continue;
        }
        publishReported(reporter, input, staged, entry.target, invocation.force);
    }
    return reporter.exitCode();
}

}  // namespace kelvarro::cli
