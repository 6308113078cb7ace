#include "arguments.h"

#include "core/display_name.h"

#include <QSet>

#include <algorithm>

namespace kelvarro::cli {

namespace {

struct FormSpec {
    const char* name;
    Form form;
    QStringList options;  // the options this form takes now
    QStringList later;    // options of the form that arrive with later formats
};

const QList<FormSpec>& formSpecs() {
    static const QList<FormSpec> specs = {
        {"convert",
         Form::Convert,
         {"--to", "--quality", "--progressive", "--interlace", "-o", "--force"},
         {"--lossless"}},
        {"audio", Form::Audio, {"--to", "--bitrate", "-o", "--force"}, {}},
        {"zip", Form::Zip, {"-o", "--force"}, {"--password-file"}},
        {"list", Form::List, {}, {"--password-file"}},
        {"unpack", Form::Unpack, {"-o", "--force"}, {"--password-file"}},
        {"lock", Form::Lock, {"--password-file", "-o", "--force"}, {}},
        {"unlock", Form::Unlock, {"--password-file", "-o", "--force"}, {}},
        {"tags", Form::Tags, {"--json"}, {}},
        {"info", Form::Info, {"--json"}, {}},
    };
    return specs;
}

bool takesValue(const QString& option) {
    static const QSet<QString> valued = {"--to", "--quality", "--bitrate", "--password-file", "-o"};
    return valued.contains(option);
}

class Parser {
public:
    explicit Parser(Language language) : m_language(language) {}

    ParseResult parse(const QStringList& arguments);

private:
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

    Language m_language;
};

QString joined(std::initializer_list<const char*> values) {
    QStringList list;
    for (const char* value : values) {
        list << QLatin1String(value);
    }
    return list.join(QLatin1Char('|'));
}

QString bitrateList() {
    QStringList list;
    for (int rate : kWmaBitrates) {
        list << QString::number(rate);
    }
    return list.join(QLatin1String(", "));
}

ParseResult Parser::parse(const QStringList& arguments) {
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
        } else if (option == QLatin1String("--quality") || option == QLatin1String("--bitrate")) {
            bool ok = false;
            const int number = value->toInt(&ok);
            if (option == QLatin1String("--quality")) {
                if (!ok || number < 1 || number > 100) {
                    return fail(Msg::BadValue, {option, *value, QStringLiteral("1-100")});
                }
                invocation.quality = number;
            } else {
                if (!ok || std::find(std::begin(kWmaBitrates), std::end(kWmaBitrates), number) ==
                               std::end(kWmaBitrates)) {
                    return fail(Msg::BadValue, {option, *value, bitrateList()});
                }
                invocation.bitrate = number;
            }
        } else if (option == QLatin1String("--password-file")) {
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
        } else if (option == QLatin1String("--force")) {
            invocation.force = true;
        } else if (option == QLatin1String("--json")) {
            invocation.json = true;
        }
    }
    if (std::optional<ParseResult> problem = checkForm(invocation, QLatin1String(spec->name))) {
        return *problem;
    }
    ParseResult result;
    result.action = ParseResult::Action::Run;
    result.invocation = invocation;
    return result;
}

std::optional<ParseResult> Parser::checkForm(Invocation& invocation, const QString& formName) {
    auto need = [&](bool present, const char* what) -> std::optional<ParseResult> {
        if (!present) {
            return fail(Msg::MissingOption, {formName, QLatin1String(what)});
        }
        return std::nullopt;
    };
    std::optional<ParseResult> problem;
    switch (invocation.form) {
        case Form::Convert: {
            if ((problem = need(!invocation.to.isEmpty(), "--to"))) {
                return problem;
            }
            const QString& to = invocation.to;
            if (to == QLatin1String("webp") || to == QLatin1String("avif")) {
                return fail(Msg::NotAvailableYet, {QStringLiteral("--to"), to,
                                                   joined({"bmp", "bmp-rle", "jpeg", "png"})});
            }
            if (to != QLatin1String("bmp") && to != QLatin1String("bmp-rle") &&
                to != QLatin1String("jpeg") && to != QLatin1String("png")) {
                return fail(Msg::BadValue, {QStringLiteral("--to"), to,
                                            joined({"bmp", "bmp-rle", "jpeg", "png"})});
            }
            if (to != QLatin1String("jpeg") && invocation.quality) {
                return fail(Msg::OptionNotForFormat, {QStringLiteral("--quality"), to});
            }
            if (to != QLatin1String("jpeg") && invocation.progressive) {
                return fail(Msg::OptionNotForFormat, {QStringLiteral("--progressive"), to});
            }
            if (to != QLatin1String("png") && invocation.interlace) {
                return fail(Msg::OptionNotForFormat, {QStringLiteral("--interlace"), to});
            }
            break;
        }
        case Form::Audio:
            if ((problem = need(!invocation.to.isEmpty(), "--to"))) {
                return problem;
            }
            if (invocation.to == QLatin1String("mp3") || invocation.to == QLatin1String("aac") ||
                invocation.to == QLatin1String("opus") || invocation.to == QLatin1String("flac")) {
                return fail(Msg::NotAvailableYet,
                            {QStringLiteral("--to"), invocation.to, QStringLiteral("wma")});
            }
            if (invocation.to != QLatin1String("wma")) {
                return fail(Msg::BadValue,
                            {QStringLiteral("--to"), invocation.to, QStringLiteral("wma")});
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
    const bool hasOutput = invocation.form != Form::List && invocation.form != Form::Tags &&
                           invocation.form != Form::Info;
    if (hasOutput && (problem = need(!invocation.output.isEmpty(), "-o"))) {
        return problem;
    }
    switch (invocation.form) {
        case Form::Info:
            if (!invocation.inputs.isEmpty()) {
                return fail(Msg::UnknownOption, {formName, invocation.inputs.first()});
            }
            break;
        case Form::List:
        case Form::Unpack:
        case Form::Lock:
        case Form::Unlock:
        case Form::Tags:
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

}  // namespace

ParseResult parseArguments(const QStringList& arguments, Language language) {
    return Parser(language).parse(arguments);
}

}  // namespace kelvarro::cli
