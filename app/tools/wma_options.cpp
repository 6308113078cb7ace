#include "wma_options.h"

#include <QByteArray>

#include <cstring>

namespace kelvarro {

WmaOptions defaultWmaOptions() {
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
    QByteArray text(field, static_cast<qsizetype>(strnlen(field, N)));
    text = text.trimmed();
    // Cut at the field's length, leaving room for the NUL.
    text.truncate(static_cast<qsizetype>(N - 1));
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

}  // namespace kelvarro
