#pragma once

#include "core/program_folder.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kelvarro {

class ImageLibrary;

enum class ImageFormat { Bmp, Jpg, Png };

// The option controls as read for one file.
struct ImageOptions {
    ImageFormat format = ImageFormat::Bmp;
    bool bmpRle = false;
    int jpgQuality = 75;
    bool jpgProgressive = false;
    bool pngInterlace = false;
};

// Program folder + "/Graphic/" + base name + the format's extension.
QString imageOutputPath(const ProgramFolder& folder, const QString& source, ImageFormat format);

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

// Converts the files on several threads and returns when all are done, so it
// belongs in a job's work, off the GUI thread. Files that share an output are
// written in list order, so the later one wins. onStart(i) runs on the
// calling thread when file i becomes the earliest unfinished one. Returns the
// sources that failed.
QStringList convertImages(ImageLibrary& library, const std::vector<ImageJob>& jobs,
                          const std::function<void(int)>& onStart);

}  // namespace kelvarro
