#pragma once

#include "messages.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvarro::cli {

enum class Form { Convert, Audio, Zip, List, Unpack, Lock, Unlock, Tags, Info };

// What one command line asks for, checked against its form's options.
struct Invocation {
    Form form = Form::Info;
    QString to;  // convert and audio: the --to value (audio: "wma" when not given)
    std::optional<int> quality;
    bool progressive = false;
    bool interlace = false;
    bool lossless = false;
    std::optional<int> bitrate;
    QString passwordFile;  // "-" for standard input
    QString output;        // -o
    bool force = false;
    bool json = false;
    QStringList inputs;
};

struct ParseResult {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::UsageError;
    Invocation invocation;
    QString error;  // one line, for UsageError
};

// The usual WMA bit rates (kbit/s) for the window's 44100 Hz stereo; the
// writer takes each (it refuses below 24).
inline constexpr int kWmaBitrates[] = {32, 48, 64, 80, 96, 128, 160, 192, 256, 320};
// The MPEG-1 layer III bit rates (kbit/s) of --to mp3 at a constant rate.
inline constexpr int kMp3Bitrates[] = {32,  40,  48,  56,  64,  80,  96,
                                       112, 128, 160, 192, 224, 256, 320};

// arguments without the program name. Names are passed as given; the parser
// only checks the shape of the line (forms, options, values, counts).
ParseResult parseArguments(const QStringList& arguments, Language language);

}  // namespace kelvarro::cli
