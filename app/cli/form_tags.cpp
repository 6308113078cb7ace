/*
 * Prints the tags and stream details of one audio file as a single JSON line on standard output.
 * The player library is asked twice: getFileInfo supplies the tags and format, then an init, open,
 * close and free sequence supplies the track's playing time and bitrate. The cover is queried only
 * for its size and kind. Empty text fields, unknown numbers and a missing cover become null.
 */
#include "forms.h"
#include "json_text.h"

#include "libs/player_library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kelvarro::cli {

namespace {

// A fixed-size text field up to its NUL.
template <size_t N>
std::string_view field(const char (&text)[N]) {
    // strnlen stops at N, so a field filled to the end without a NUL is still read only within its
    // array.
    return std::string_view(text, strnlen(text, N));
}

void addText(JsonObject& json, const char* key, std::string_view value) {
    if (value.empty()) {
        json.addNull(key);
    } else {
        json.addString(key, value);
    }
}

}  // namespace

int runTags(FormContext& context) {
    Reporter& reporter = context.reporter;
    const QString input = context.invocation.inputs.first();
    if (const QString problem = inputFileProblem(context, input); !problem.isEmpty()) {
        reporter.error(input, problem);
        return 2;
    }
    // Only files are opened, nothing is played: no sound device is needed.
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    VexmurLibrary player(context.binder);
    const QByteArray path = input.toUtf8();
    TagInfo tag{};
    FormatInfo format{};
    player.getFileInfo(path.constData(), &tag, &format);
    // A codec of 0 is taken as an unreadable file, and nothing else is tried.
    if (format.Codec == 0) {
        reporter.error(input, reporter.text(Msg::TagsFailed));
        return 2;
    }
    // The exact playing time comes with opening the track.
    player.init();
    TrackInfo track{};
    player.open(path.constData(), &track);
    player.close();
    player.free();

    JsonObject json;
    addText(json, "title", field(tag.Title));
    addText(json, "artist", field(tag.Artist));
    addText(json, "album", field(tag.Album));
    addText(json, "year", field(tag.Year));
    addText(json, "comment", field(tag.Comment));
    if (!field(tag.GenreName).empty()) {
        json.addString("genre", field(tag.GenreName));
    } else if (tag.Genre >= 0) {
        // An ID3v1 genre number without a name: given as ID3v2 writes it.
        const std::string number = "(" + std::to_string(tag.Genre) + ")";
        json.addString("genre", number);
    } else {
        json.addNull("genre");
    }
    json.addNull("track");
    // track starts zeroed, so a failed open leaves both values at 0 and seconds becomes null.
    const bool opened = track.TotalSeconds > 0 || track.SampleRate > 0;
    json.addNumber("seconds", opened ? std::optional<long long>(track.TotalSeconds) : std::nullopt);
    json.addNumber("sample_rate", format.SampleRate > 0
                                      ? std::optional<long long>(format.SampleRate)
                                      : std::nullopt);
    json.addNumber("channels",
                   format.Channels > 0 ? std::optional<long long>(format.Channels) : std::nullopt);
    // The bitrate from the opened track wins; otherwise the one getFileInfo found is used.
    const int32_t bitrate = opened && track.Bitrate > 0 ? track.Bitrate : format.Bitrate;
    json.addNumber("bitrate", bitrate > 0 ? std::optional<long long>(bitrate) : std::nullopt);
    // The embedded picture, when there is one: its kind and size.
    char mimeType[VEXMUR_MIME_TYPE_SIZE] = {};
    // Called with no buffer and a size of 0; only the returned byte count and the MIME type are
    // used.
    const int32_t coverBytes = player.getCoverArt(path.constData(), nullptr, 0, mimeType);
    if (coverBytes > 0) {
        JsonObject cover;
        addText(cover, "mime_type", field(mimeType));
        cover.addNumber("bytes", coverBytes);
        json.addObject("cover", cover);
    } else {
        json.addNull("cover");
    }
    const QByteArray text = json.text() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    // "-" is given as the output because the result went to standard output.
    reporter.ok(input, QStringLiteral("-"));
    return reporter.exitCode();
}

}  // namespace kelvarro::cli
