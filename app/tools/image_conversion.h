#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace kelvarro {

class ImageLibrary;

enum class ImageFormat { Bmp, Jpg, Png, Webp, Avif };

// The option controls as read for one file.
struct ImageOptions {
    ImageFormat format = ImageFormat::Bmp;
    bool bmpRle = false;
    int jpgQuality = 75;
    bool jpgProgressive = false;
    bool pngInterlace = false;
    int webpQuality = 75;
    bool webpLossless = false;
    int avifQuality = 60;
};

// The output folder + "/" + base name + the format's extension.
QString imageOutputPath(const QString& outputFolder, const QString& source, ImageFormat format);

// Loads one file, brings it into the wanted form, writes it and releases the
// image. False when the file could not be loaded or written.
bool convertImage(ImageLibrary& library, const QString& source, const QString& output,
                  const ImageOptions& options);

// One file of a batch, with the options read for it.
struct ImageJob {
    QString source;
    QString output;
    ImageOptions options;
};

// How a batch ended.
struct ImageBatchResult {
    QStringList failed;  // the sources that could not be converted
    int converted = 0;
    int skipped = 0;  // not started because a stop was asked for
};

// Converts the files on several threads and returns when all are done, so it
// belongs in a job's work, off the GUI thread. Files that share an output are
// written in list order, so the later one wins. onStart(i) runs on the
// calling thread when file i becomes the earliest unfinished one. Once
// stopRequested() says so, files not yet started are skipped; those under
// way are finished (each output is written whole or not at all). The outputs
// are flushed to disk once, at the end, rather than each as it is written: a
// file that cannot be made to last counts as failed.
ImageBatchResult convertImages(ImageLibrary& library, const std::vector<ImageJob>& jobs,
                               const std::function<void(int)>& onStart,
                               const std::function<bool()>& stopRequested = {});

}  // namespace kelvarro

Q_DECLARE_METATYPE(kelvarro::ImageBatchResult)
