/*
 * Turns the command line, without the program name, into a ParseResult: help, version, a one-line
 * usage error, or a checked Invocation to run. parseArguments builds a Parser for the language and
 * calls parse. parse looks up the first word in the form table, walks the remaining words as
 * options and inputs, then hands the filled Invocation to checkForm. checkForm applies the form's
 * required options, its per-format option rules and its input counts. Audio --bitrate and
 * --quality are held as raw text in the Parser and checked in checkAudio only once --to, or its
 * "wma" default, is known. Every failure goes through fail.
 */
#include "arguments.h"

#include "core/display_name.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace kelvarro::cli {

namespace {

// One row of the form table: the word that selects the form, its enum value, and the options parse
// accepts for it. An option listed in later is refused with OptionNotAvailableYet rather than
// UnknownOption; every row shown has an empty later list.
struct FormSpec {
    const char* name;
    Form form;
    QStringList options;  // the options this form takes now
    QStringList later;    // options of the form that arrive with later formats
};

// Built once on the first call. parse keeps a pointer into this list, which the static storage
// keeps valid. An option not listed for a form is refused, so "zip --json" fails as UnknownOption.
const QList<FormSpec>& formSpecs() {
    static const QList<FormSpec> specs = {
        {"convert",
         Form::Convert,
         {"--to", "--quality", "--progressive", "--interlace", "--lossless", "-o", "--force"},
         {}},
        {"audio", Form::Audio, {"--to", "--bitrate", "--quality", "-o", "--force"}, {}},
        {"zip", Form::Zip, {"--password-file", "-o", "--force"}, {}},
        {"list", Form::List, {"--password-file"}, {}},
        {"unpack", Form::Unpack, {"--password-file", "-o", "--force"}, {}},
        {"lock", Form::Lock, {"--password-file", "-o", "--force"}, {}},
        {"unlock", Form::Unlock, {"--password-file", "-o", "--force"}, {}},
        {"tags", Form::Tags, {"--json"}, {}},
        {"info", Form::Info, {"--json"}, {}},
    };
    return specs;
}

// These options consume a value, given either as "--opt=value" or as the next argument; every
// other option is a flag and refuses "=value". "-o" takes its value only as a separate argument,
// because parse splits at '=' only for options starting with "--", so "-o=x" is refused as
// unknown.
bool takesValue(const QString& option) {
    static const QSet<QString> valued = {"--to", "--quality", "--bitrate", "--password-file", "-o"};
    return valued.contains(option);
}

class Parser {
public:
    explicit Parser(Language language) : m_language(language) {}

    ParseResult parse(const QStringList& arguments);

private:
    // Builds a UsageError result carrying the message for id in the parser's language. Each value
    // is passed through displayName first, so names from the command line appear in their display
    // form.
    ParseResult fail(Msg id, const QStringList& values = {}) {
        QStringList shown;
        for (const QString& value : values) {
            shown << displayName(value);
        }
        ParseResult result;
        result.action = ParseResult::Action::UsageError;
        result.error = message(m_language, id, shown);
        return result;
    }
    std::optional<ParseResult> checkForm(Invocation& invocation, const QString& formName);
    std::optional<ParseResult> checkAudio(Invocation& invocation);

    Language m_language;
    // audio: the values as given, checked once --to is known.
    std::optional<QString> m_bitrateText;
    std::optional<QString> m_qualityText;
};

// Joins the accepted choices with '|' for BadValue messages, e.g. {"bmp", "png"} gives "bmp|png".
QString joined(std::initializer_list<const char*> values) {
    QStringList list;
    for (const char* value : values) {
        list << QLatin1String(value);
    }
    return list.join(QLatin1Char('|'));
}

// Comma-separated numbers for messages, e.g. {32, 48} gives "32, 48".
QString numberList(const std::vector<int>& numbers) {
    QStringList list;
    for (int number : numbers) {
        list << QString::number(number);
    }
    return list.join(QLatin1String(", "));
}

// What --bitrate and --quality mean for each audio --to.
struct AudioKind {
    const char* name;
    std::vector<int> bitrates;  // the accepted list, or empty for a range
    int bitrateLow;             // the range; 0 when --bitrate does not apply
    int bitrateHigh;
    int qualityHigh;  // --quality 0 to this; -1 when it does not apply
};

// checkAudio looks up a row by --to. flac has no list and a bitrateLow of 0, so it refuses
// --bitrate; wma, aac and opus have a qualityHigh of -1, so they refuse --quality. wma and mp3
// accept only their listed bit rates, aac any value from 32 to 320, and opus any from 6 to 510.
const AudioKind kAudioKinds[] = {
    {"wma", {std::begin(kWmaBitrates), std::end(kWmaBitrates)}, 32, 320, -1},
    {"mp3", {std::begin(kMp3Bitrates), std::end(kMp3Bitrates)}, 32, 320, 9},
    {"aac", {}, 32, 320, -1},
    {"opus", {}, 6, 510, -1},
    {"flac", {}, 0, 0, 8},
};

// After the form word, options and inputs may mix in any order. A lone "-", and any word not
// starting with '-', is an input; after "--" every word is. Help is honoured anywhere, but
// --version only as the first word; later it is an unknown option.
ParseResult Parser::parse(const QStringList& arguments) {
    // An empty line names no form, so it is a usage error rather than a request for help.
    if (arguments.isEmpty()) {
        return fail(Msg::NoForm);
    }
    const QString first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        return {ParseResult::Action::Help, {}, {}};
    }
    if (first == QLatin1String("--version")) {
        return {ParseResult::Action::Version, {}, {}};
    }
    // Points at the matching table row, if any; the form names are distinct, so at most one row
    // matches.
    const FormSpec* spec = nullptr;
    for (const FormSpec& candidate : formSpecs()) {
        if (first == QLatin1String(candidate.name)) {
            spec = &candidate;
        }
    }
    if (spec == nullptr) {
        return fail(Msg::UnknownForm, {first});
    }

    Invocation invocation;
    invocation.form = spec->form;
    // Holds the options already given: each option may appear only once, so "--force --force"
    // fails as RepeatedOption.
    QSet<QString> seen;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) ||
            argument == QLatin1String("-")) {
            invocation.inputs << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            return {ParseResult::Action::Help, {}, {}};
        }
        QString option = argument;
        std::optional<QString> value;
        // Splits "--to=png" into "--to" and "png". The condition equals > 2 requires a name before
        // the '=', so "--=x" stays whole and is refused as unknown. "--password-file=" yields an
        // empty value, which is refused below as MissingValue.
        if (const qsizetype equals = argument.indexOf(QLatin1Char('='));
            argument.startsWith(QLatin1String("--")) && equals > 2) {
            option = argument.left(equals);
            value = argument.mid(equals + 1);
        }
        if (spec->later.contains(option)) {
            return fail(Msg::OptionNotAvailableYet, {option, QLatin1String(spec->name)});
        }
        if (!spec->options.contains(option)) {
            return fail(Msg::UnknownOption, {QLatin1String(spec->name), argument});
        }
        if (seen.contains(option)) {
            return fail(Msg::RepeatedOption, {option});
        }
        seen.insert(option);
        // A flag given as "--force=yes" is refused. A valued option without '=' takes the next
        // argument whatever it looks like, so "-o --force" sets the output to "--force".
        if (!takesValue(option)) {
            if (value) {
                return fail(Msg::UnknownOption, {QLatin1String(spec->name), argument});
            }
        } else if (!value) {
            if (i + 1 >= arguments.size()) {
                return fail(Msg::MissingValue, {option});
            }
            value = arguments[++i];
        }
        if (option == QLatin1String("--to")) {
            invocation.to = *value;
        } else if (spec->form == Form::Audio &&
                   (option == QLatin1String("--quality") || option == QLatin1String("--bitrate"))) {
            (option == QLatin1String("--quality") ? m_qualityText : m_bitrateText) = *value;
        } else if (option == QLatin1String("--quality")) {
            // The convert quality must be a whole number from 1 to 100; "0", "101" or "high" all
            // fail with BadValue.
            bool ok = false;
            const int number = value->toInt(&ok);
            if (!ok || number < 1 || number > 100) {
                return fail(Msg::BadValue, {option, *value, QStringLiteral("1-100")});
            }
            invocation.quality = number;
        } else if (option == QLatin1String("--password-file")) {
            // An empty value, as from "--password-file=", counts as a missing value.
            if (value->isEmpty()) {
                return fail(Msg::MissingValue, {option});
            }
            invocation.passwordFile = *value;
        } else if (option == QLatin1String("-o")) {
            if (value->isEmpty()) {
                return fail(Msg::MissingValue, {option});
            }
            invocation.output = *value;
        } else if (option == QLatin1String("--progressive")) {
            invocation.progressive = true;
        } else if (option == QLatin1String("--interlace")) {
            invocation.interlace = true;
        } else if (option == QLatin1String("--lossless")) {
            invocation.lossless = true;
        } else if (option == QLatin1String("--force")) {
            invocation.force = true;
        } else if (option == QLatin1String("--json")) {
            invocation.json = true;
        }
    }
    // Checks that need the whole line run only after every option has been read.
    if (std::optional<ParseResult> problem = checkForm(invocation, QLatin1String(spec->name))) {
        return *problem;
    }
    ParseResult result;
    result.action = ParseResult::Action::Run;
    result.invocation = invocation;
    return result;
}

// Applies the rules that depend on the whole Invocation, in a fixed order: first the form's own
// required options and format rules, then -o for each form that writes files, then the number of
// inputs. It returns the first problem found, or nullopt when the line can run. For audio,
// checkAudio also fills in the --to default and the parsed numbers.
std::optional<ParseResult> Parser::checkForm(Invocation& invocation, const QString& formName) {
    // Reports option what as required by this form whenever present is false.
    auto need = [&](bool present, const char* what) -> std::optional<ParseResult> {
        if (!present) {
            return fail(Msg::MissingOption, {formName, QLatin1String(what)});
        }
        return std::nullopt;
    };
    std::optional<ParseResult> problem;
    switch (invocation.form) {
        case Form::Convert: {
            // The double parentheses make the assignment's result the tested condition.
            if ((problem = need(!invocation.to.isEmpty(), "--to"))) {
                return problem;
            }
            const QString& to = invocation.to;
            if (to != QLatin1String("bmp") && to != QLatin1String("bmp-rle") &&
                to != QLatin1String("jpeg") && to != QLatin1String("png") &&
                to != QLatin1String("webp") && to != QLatin1String("avif")) {
                return fail(Msg::BadValue,
                            {QStringLiteral("--to"), to,
                             joined({"bmp", "bmp-rle", "jpeg", "png", "webp", "avif"})});
            }
            // Only jpeg, webp and avif take --quality, and each other flag belongs to exactly one
            // format. For example, "--to png --progressive" fails with OptionNotForFormat.
            const bool hasQuality = to == QLatin1String("jpeg") || to == QLatin1String("webp") ||
                                    to == QLatin1String("avif");
            if (!hasQuality && invocation.quality) {
                return fail(Msg::OptionNotForFormat, {QStringLiteral("--quality"), to});
            }
            if (to != QLatin1String("jpeg") && invocation.progressive) {
                return fail(Msg::OptionNotForFormat, {QStringLiteral("--progressive"), to});
            }
            if (to != QLatin1String("webp") && invocation.lossless) {
                return fail(Msg::OptionNotForFormat, {QStringLiteral("--lossless"), to});
            }
            if (to != QLatin1String("png") && invocation.interlace) {
                return fail(Msg::OptionNotForFormat, {QStringLiteral("--interlace"), to});
            }
            break;
        }
        case Form::Audio:
            if ((problem = checkAudio(invocation))) {
                return problem;
            }
            break;
        case Form::Lock:
        case Form::Unlock:
            if ((problem = need(!invocation.passwordFile.isEmpty(), "--password-file"))) {
                return problem;
            }
            break;
        case Form::Tags:
        case Form::Info:
            if ((problem = need(invocation.json, "--json"))) {
                return problem;
            }
            break;
        default:
            break;
    }
    // list, tags and info print their results instead of writing files, so only the other six
    // forms require -o.
    const bool hasOutput = invocation.form != Form::List && invocation.form != Form::Tags &&
                           invocation.form != Form::Info;
    if (hasOutput && (problem = need(!invocation.output.isEmpty(), "-o"))) {
        return problem;
    }
    switch (invocation.form) {
        case Form::Info:
            // info takes no inputs; a stray name is reported as an unknown option of the form.
            if (!invocation.inputs.isEmpty()) {
                return fail(Msg::UnknownOption, {formName, invocation.inputs.first()});
            }
            break;
        case Form::List:
        case Form::Unpack:
        case Form::Lock:
        case Form::Unlock:
        case Form::Tags:
            // These forms work on exactly one file; the rest (convert, audio and zip) need at
            // least one.
            if (invocation.inputs.size() != 1) {
                return fail(Msg::OneInputOnly, {formName});
            }
            break;
        default:
            if (invocation.inputs.isEmpty()) {
                return fail(Msg::NoInputs, {formName});
            }
            break;
    }
    return std::nullopt;
}

// Settles --to for audio, then parses the held bitrate and quality text against that kind's rules
// and stores the numbers in the Invocation. For example, "--to mp3 --bitrate 200" fails because
// 200 is not in the mp3 list, while "--to aac --bitrate 200" passes the 32-320 range.
std::optional<ParseResult> Parser::checkAudio(Invocation& invocation) {
    // WMA unless asked otherwise, as the window's default.
    if (invocation.to.isEmpty()) {
        invocation.to = QStringLiteral("wma");
    }
    const QString& to = invocation.to;
    const AudioKind* kind = nullptr;
    for (const AudioKind& candidate : kAudioKinds) {
        if (to == QLatin1String(candidate.name)) {
            kind = &candidate;
        }
    }
    if (kind == nullptr) {
        return fail(Msg::BadValue,
                    {QStringLiteral("--to"), to, joined({"wma", "mp3", "aac", "opus", "flac"})});
    }
    // Each value is checked against its kind's own range or list.
    const auto number = [](const QString& text, int low, int high,
                           const std::vector<int>& list) -> std::optional<int> {
        // With a non-empty list, the value must be one of its entries and low and high are
        // ignored; otherwise it must lie between low and high inclusive. Text that is not a whole
        // number fails either way.
        bool ok = false;
        const int value = text.toInt(&ok);
        if (!ok || (list.empty() ? value < low || value > high
                                 : std::find(list.begin(), list.end(), value) == list.end())) {
            return std::nullopt;
        }
        return value;
    };
    if (m_bitrateText) {
        // flac has neither a list nor a range, so --bitrate does not apply to it.
        if (kind->bitrates.empty() && kind->bitrateLow == 0) {
            return fail(Msg::OptionNotForFormat, {QStringLiteral("--bitrate"), to});
        }
        invocation.bitrate =
            number(*m_bitrateText, kind->bitrateLow, kind->bitrateHigh, kind->bitrates);
        if (!invocation.bitrate) {
            // The message shows the list when the kind has one, otherwise the range, such as
            // "6-510".
            return fail(Msg::BadValue,
                        {QStringLiteral("--bitrate"), *m_bitrateText,
                         kind->bitrates.empty()
                             ? QStringLiteral("%1-%2").arg(kind->bitrateLow).arg(kind->bitrateHigh)
                             : numberList(kind->bitrates)});
        }
    }
    if (m_qualityText) {
        if (kind->qualityHigh < 0) {
            return fail(Msg::OptionNotForFormat, {QStringLiteral("--quality"), to});
        }
        // Quality scales start at 0: mp3 runs from 0 to 9 and flac from 0 to 8.
        invocation.quality = number(*m_qualityText, 0, kind->qualityHigh, {});
        if (!invocation.quality) {
            return fail(Msg::BadValue, {QStringLiteral("--quality"), *m_qualityText,
                                        QStringLiteral("0-%1").arg(kind->qualityHigh)});
        }
    }
    // A bit rate and a quality together are refused. mp3 is the only kind that takes both options,
    // so only mp3 can reach this failure.
    if (invocation.bitrate && invocation.quality) {
        return fail(Msg::BitrateOrQuality, {to});
    }
    return std::nullopt;
}

}  // namespace

// A fresh Parser serves each call, so held audio texts never carry over from one line to the next.
ParseResult parseArguments(const QStringList& arguments, Language language) {
    return Parser(language).parse(arguments);
}

}  // namespace kelvarro::cli
