// The exported C interface over one process-wide Player.

#include "vexmur.h"

#include "file_info.h"
#include "media_tags.h"
#include "player.h"
#include "text_decode.h"

#include <cstring>
#include <mutex>

#include "common/export_guard.h"
#include "common/path_parts.h"

using namespace vexmur;

namespace {

// Exports are serialised: the design calls them from one thread, but a
// second caller must not tear the player down under the first.
std::mutex g_apiMutex;
// The one Player that every export acts on. It is null until vexmur_init succeeds and null again
// after vexmur_free, and it is only read or replaced while g_apiMutex is held.
std::unique_ptr<Player> g_player;

// Maps a decoder open error to an exported result code. The return after the switch covers an enum
// value outside the listed cases.
int32_t resultOf(OpenError error) {
    switch (error) {
        case OpenError::None:
            return VEXMUR_OK;
        case OpenError::File:
            return VEXMUR_E_FILE;
        case OpenError::Format:
            return VEXMUR_E_FORMAT;
    }
    return VEXMUR_E_FORMAT;
}

}  // namespace

extern "C" {

// A second call while a player exists returns OK without starting another. The new player is
// stored only after start() succeeds, so a failed start leaves g_player null and a later call can
// try again.
VEXMUR_EXPORT int32_t vexmur_init(void) {
    return common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        std::lock_guard lock(g_apiMutex);
        if (g_player)
            return VEXMUR_OK;
        auto player = std::make_unique<Player>(openSdlOutput);
        if (!player->start())
            return VEXMUR_E_SYSTEM;
        g_player = std::move(player);
        return VEXMUR_OK;
    });
}

// Volume is an integer from 0 to 128 mapped linearly onto 0.0 to 1.0; for example, 64 becomes 0.5.
// The state check comes first, so with no player even a bad option reports E_STATE.
VEXMUR_EXPORT int32_t vexmur_setVexmurOption(const VexmurOption* option) {
    return common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        std::lock_guard lock(g_apiMutex);
        if (!g_player)
            return VEXMUR_E_STATE;
        if (!option || option->Volume < 0 || option->Volume > 128)
            return VEXMUR_E_ARGUMENT;
        g_player->setVolume(option->Volume / 128.0f);
        return VEXMUR_OK;
    });
}

// The player is moved out under the lock but destroyed when the lambda returns, after the lock is
// released. Its teardown therefore runs without holding g_apiMutex. The call returns OK even when
// nothing was initialised.
VEXMUR_EXPORT int32_t vexmur_free(void) {
    return common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        std::unique_ptr<Player> player;
        {
            std::lock_guard lock(g_apiMutex);
            player = std::move(g_player);
        }
        return VEXMUR_OK;
    });
}

VEXMUR_EXPORT int32_t vexmur_open(const char* path, TrackInfo* info) {
    const int32_t result = common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        std::lock_guard lock(g_apiMutex);
        if (!path || !info)
            return VEXMUR_E_ARGUMENT;
        // info is cleared before the state check, so every failure returned from inside the body
        // leaves it all zeros.
        std::memset(info, 0, sizeof(*info));
        if (!g_player)
            return VEXMUR_E_STATE;
        StreamInfo stream;
        const OpenError error = g_player->open(path, stream);
        if (error != OpenError::None)
            return resultOf(error);
        // FileName gets the last path component of the path, after invalid UTF-8 is replaced, cut
        // to fit the field with a terminating NUL.
        copyUtf8Field(std::string(common::lastPathComponent(sanitizeUtf8(
                          {reinterpret_cast<const uint8_t*>(path), std::strlen(path)}))),
                      info->FileName, sizeof(info->FileName));
        copyUtf8Field(stream.formatName, info->FormatName, sizeof(info->FormatName));
        info->SampleRate = stream.sampleRateHz;
        info->Channels = stream.sourceChannels;
        info->Bitrate = stream.bitrateKbps;
        info->TotalSeconds = lengthSeconds(stream);
        return VEXMUR_OK;
    });
    // This runs outside the guard, so an exception thrown part way through filling info still
    // leaves it zeroed.
    if (result != VEXMUR_OK && info)
        std::memset(info, 0, sizeof(*info));
    return result;
}

VEXMUR_EXPORT int32_t vexmur_close(void) {
    return common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        std::lock_guard lock(g_apiMutex);
        // Closing with no player, or with nothing open, is not an error.
        if (g_player)
            g_player->close();
        return VEXMUR_OK;
    });
}

VEXMUR_EXPORT int32_t vexmur_play(void) {
    return common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        std::lock_guard lock(g_apiMutex);
        // Play, pause, restart and seek share one rule: having no player and a false return from
        // the player both report E_STATE.
        return g_player && g_player->play() ? VEXMUR_OK : VEXMUR_E_STATE;
    });
}

VEXMUR_EXPORT int32_t vexmur_pause(void) {
    return common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        std::lock_guard lock(g_apiMutex);
        return g_player && g_player->pause() ? VEXMUR_OK : VEXMUR_E_STATE;
    });
}

VEXMUR_EXPORT int32_t vexmur_restart(void) {
    return common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        std::lock_guard lock(g_apiMutex);
        return g_player && g_player->restart() ? VEXMUR_OK : VEXMUR_E_STATE;
    });
}

VEXMUR_EXPORT int32_t vexmur_seek(int32_t positionSec) {
    return common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        std::lock_guard lock(g_apiMutex);
        return g_player && g_player->seek(positionSec) ? VEXMUR_OK : VEXMUR_E_STATE;
    });
}

// Returns 1 while playing and 0 otherwise. Because 0 is also the guard's exception value, a
// failure reads as not playing at position 0. positionSec is zeroed before the guard so it is set
// even if the body throws.
VEXMUR_EXPORT int32_t vexmur_getState(int32_t* positionSec) {
    if (positionSec)
        *positionSec = 0;
    return common::guardedOr(0, [&]() -> int32_t {
        std::lock_guard lock(g_apiMutex);
        int32_t position = 0;
        const bool playing = g_player && g_player->state(position);
        if (positionSec)
            *positionSec = position;
        return playing ? 1 : 0;
    });
}

// Takes no lock and never touches g_player, so it works before vexmur_init. tag is filled even
// when the file is unreadable, from whatever readFileTags left in tags. format is filled only when
// the file is readable.
VEXMUR_EXPORT int32_t vexmur_getFileInfo(const char* path, TagInfo* tag, FormatInfo* format) {
    const int32_t result = common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        if (!path)
            return VEXMUR_E_ARGUMENT;
        TagFields tags;
        const bool readable = readFileTags(path, tags);
        if (tag) {
            std::memset(tag, 0, sizeof(*tag));
            copyUtf8Field(tags.title, tag->Title, sizeof(tag->Title));
            copyUtf8Field(tags.artist, tag->Artist, sizeof(tag->Artist));
            copyUtf8Field(tags.album, tag->Album, sizeof(tag->Album));
            copyUtf8Field(tags.year, tag->Year, sizeof(tag->Year));
            copyUtf8Field(tags.comment, tag->Comment, sizeof(tag->Comment));
            copyUtf8Field(tags.genreName, tag->GenreName, sizeof(tag->GenreName));
            tag->Genre = tags.genre;
        }
        if (format) {
            if (readable)
                readFileFormat(path, tags, *format);
            else
                std::memset(format, 0, sizeof(*format));
        }
        return readable ? VEXMUR_OK : VEXMUR_E_FILE;
    });
    // Only an exception produces E_SYSTEM here. Both outputs are then reset, with Genre set to -1
    // rather than 0.
    if (result == VEXMUR_E_SYSTEM) {
        if (tag) {
            std::memset(tag, 0, sizeof(*tag));
            tag->Genre = -1;
        }
        if (format)
            std::memset(format, 0, sizeof(*format));
    }
    return result;
}

// Returns the image size in bytes, 0 when there is no cover, or a negative error code. Data is
// copied only when the buffer can hold it, but the size is returned regardless, so a caller can
// pass a null buffer and size 0 first. mimeType is cleared up front so it is empty on every
// failure.
VEXMUR_EXPORT int32_t vexmur_getCoverArt(const char* path, void* buffer, int32_t bufferSize,
                                         char* mimeType) {
    if (mimeType)
        std::memset(mimeType, 0, VEXMUR_MIME_TYPE_SIZE);
    return common::guardedOr(VEXMUR_E_SYSTEM, [&]() -> int32_t {
        if (!path || bufferSize < 0 || (!buffer && bufferSize > 0))
            return VEXMUR_E_ARGUMENT;
        CoverArt cover;
        switch (readCoverArt(path, cover)) {
            case TagRead::File:
                return VEXMUR_E_FILE;
            case TagRead::TooLarge:
                return VEXMUR_E_FORMAT;
            case TagRead::Ok:
                break;
        }
        if (cover.data.empty())
            return 0;
        const auto size = static_cast<int32_t>(cover.data.size());
        if (buffer && bufferSize >= size)
            std::memcpy(buffer, cover.data.data(), cover.data.size());
        if (mimeType)
            copyUtf8Field(cover.mimeType, mimeType, VEXMUR_MIME_TYPE_SIZE);
        return size;
    });
}

}  // extern "C"
