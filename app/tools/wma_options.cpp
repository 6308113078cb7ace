/*
 * Builds the WMA writer's options and maps the page's music choice to transcoder options, file
 * extensions and message captions. normaliseWmaTexts() has to run on the options before they reach
 * the writer, as the music page's OpenWmaEncoding does.
 */
#include "wma_options.h"

#include "core/path_functions.h"

#include <QByteArray>

#include <cstring>

namespace kelvarro {

WmaOptions defaultWmaOptions() {
    // Value-initialised, so the text fields and every member not set here are zero.
    WmaOptions options{};
    options.OutputBitrate = 128;
    options.OutputSampleRate = 44100;
    options.OutputChannels = 2;
    options.OutputMode = 1;
    options.UseDrm = 0;
    return options;
}

namespace {

template <size_t N>
void normalise(char (&field)[N]) {
    // strnlen bounded by N reads a field that has no NUL without running past its end.
    QByteArray text(field, static_cast<qsizetype>(strnlen(field, N)));
    text = text.trimmed();
    // Cut at the field's length, leaving room for the NUL.
    text.truncate(static_cast<qsizetype>(N - 1));
    // Zero-filling the whole field clears leftover bytes: with N of 8, "  abc  " ends as "abc"
    // followed by five NULs.
    std::memset(field, 0, N);
    std::memcpy(field, text.constData(), static_cast<size_t>(text.size()));
}

}  // namespace

void normaliseWmaTexts(WmaOptions& options) {
    normalise(options.TitleText);
    normalise(options.AuthorText);
    normalise(options.CopyrightText);
    normalise(options.DescriptionText);
    normalise(options.RatingText);
}

QString musicExtension(MusicKind kind) {
    switch (kind) {
        case MusicKind::Mp3:
            return QStringLiteral(".mp3");
        case MusicKind::Aac:
            return QStringLiteral(".m4a");
        case MusicKind::Opus:
            return QStringLiteral(".opus");
        case MusicKind::Flac:
            return QStringLiteral(".flac");
        // WMA leaves the switch and gets ".wma", which the return below also gives any value
        // outside the enum.
        case MusicKind::Wma:
            break;
    }
    return QStringLiteral(".wma");
}

bool usesWmaWriter(MusicKind kind, const QString& source) {
    return kind == MusicKind::Wma &&
           GetFileExtension(source).compare(QLatin1String(".wav"), Qt::CaseInsensitive) == 0;
}

TranscodeOptions transcodeOptions(const MusicOutputOptions& options) {
    // The kind passes through as the format code, and members not set below stay 0; FLAC level 5,
    // for example, sets only Quality.
    TranscodeOptions result{static_cast<int32_t>(options.kind), 0, 0};
    switch (options.kind) {
        case MusicKind::Wma:
            result.Bitrate = defaultWmaOptions().OutputBitrate;
            break;
        case MusicKind::Mp3:
            result.Bitrate = options.mp3Bitrate;
            result.Quality = options.mp3Quality;
            break;
        case MusicKind::Aac:
            result.Bitrate = options.aacBitrate;
            break;
        case MusicKind::Opus:
            result.Bitrate = options.opusBitrate;
            break;
        case MusicKind::Flac:
            result.Quality = options.flacLevel;
            break;
    }
    return result;
}

QString musicFormatCaption(const QString& path) {
    // Worked: "/m/song.FLAC" gives ".FLAC", then "flac", then "Flac"; a name with no extension
    // gives an empty caption.
    const QString extension = GetFileExtension(path).mid(1).toLower();
    if (extension.isEmpty()) {
        return extension;
    }
    return extension.left(1).toUpper() + extension.mid(1);
}

}  // namespace kelvarro
